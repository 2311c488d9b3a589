// The crop kernel against its CPU twin, byte for byte, on small odd sizes.
#include <gtest/gtest.h>

#include "effects/transform/crop.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"

namespace qv::effects {
namespace {

// A fixed pattern that varies in all four channels, alpha included, so a misplaced sample is
// likely to show. Values wrap at 256: byte 11 is 407 + 1 = 408, stored as 152.
Bytes busy(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 37 + i / 11);
  return b;
}

// Cases whose output keeps the input's size, which the round trip reads back.
TEST(CropGpu, KernelMatchesTheCpuLoop) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  // Fields a case leaves out keep their defaults. The quarter turns use square pictures because
  // the turn swaps the sides: 17x9 would come out as 9x17.
  struct Case {
    const char* name;
    std::uint32_t w, h;
    CropParameters p;
  } cases[] = {
      {"turned and moved", 33, 31, {.transform = {{0.45f, 0.55f}, 20, {1, 1}, {0.5f, 0.5f}}}},
      {"half turn, flipped", 17, 9,
       {.transform = {{0.5f, 0.5f}, -7.5f, {1, 1}, {0.3f, 0.6f}}, .canvasRotate = CanvasRotate::Half180,
        .flipVertical = true}},
      {"quarter turn, flipped", 31, 31,
       {.transform = {{0.4f, 0.5f}, 33, {-1, 1}, {0.5f, 0.5f}}, .canvasRotate = CanvasRotate::Cw90,
        .flipHorizontal = true}},
      {"quarter back, pivot off centre", 31, 31,
       {.transform = {{0.5f, 0.6f}, -35, {1, 1}, {0.2f, 0.7f}}, .canvasRotate = CanvasRotate::Ccw90}},
  };
  for (const auto& c : cases) {
    const Bytes in = busy(c.w, c.h);
    const gpu::CropParams block = crop_kernel_params(c.p, c.w, c.h);
    // The round trip reads back a picture of the input's size, so a case that changed it could not
    // be compared. The test stops here instead.
    ASSERT_EQ(block.out_width, c.w);
    ASSERT_EQ(block.out_height, c.h);
    // The lambda records the dispatch into the encoder it is given, with the block captured by
    // reference. The kernel is looked up by name and dereferenced at once, so "crop" must be in
    // the registry.
    auto gpu_out = gpu::run_image_round_trip(
        "quorvane.gpu.crop", in, c.w, c.h,
        [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
            const gpu::BufferHandle& input) { return gpu::dispatch_crop_kernel(*registry.find("crop"), ctx, enc, block, input); });
    ASSERT_TRUE(gpu_out.ok()) << c.name << ": " << gpu_out.error();
    // The CPU side starts from the record, not from the block, so a match covers
    // crop_kernel_params as well as the kernel.
    auto cpu_out = apply_crop_effect(in, c.w, c.h, c.p);
    ASSERT_TRUE(cpu_out.ok());
    EXPECT_EQ(Bytes(gpu_out->begin(), gpu_out->end()), cpu_out->pixels) << c.name;
  }
}

}  // namespace
}  // namespace qv::effects
