#include <gtest/gtest.h>

#include "gpu/per_pixel_kernel.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

struct KernelCase {
  const char* name;
  PerPixelParams params;
  int tolerance;  // 0: the integer kernels give the same bytes; 1: float paths within a step
};

PerPixelParams kernel(KernelId id, std::array<float, 4> a, std::array<float, 4> b = {}) {
  PerPixelParams p;
  p.kernel_id = uint32_t(id);
  std::copy(a.begin(), a.end(), p.params_a);
  std::copy(b.begin(), b.end(), p.params_b);
  return p;
}

const std::vector<KernelCase>& kernel_cases() {
  static const std::vector<KernelCase> cases{
      {"greyscale", kernel(KernelId::Greyscale, {}), 1},
      {"bit crush truncate", kernel(KernelId::BitCrush, {3, 4, 5, 0}), 0},
      {"bit crush truncate dithered", kernel(KernelId::BitCrush, {2, 6, 1, 0}, {1, 0, 0, 0}), 0},
      {"bit crush round dithered", kernel(KernelId::BitCrush, {2, 3, 1, 1}, {0.5f, 0, 0, 0}), 0},
      {"bit crush with bit errors", kernel(KernelId::BitCrush, {4, 4, 4, 0}, {0, 0, 0.3f, 7}), 0},
      {"bit crush YCbCr", kernel(KernelId::BitCrush, {3, 5, 4, 1}, {0.25f, 1, 0, 0}), 1},
      {"channel swap bgr", kernel(KernelId::ChannelSwap, {1, 5, 4, 0}), 0},
      {"channel swap mixed, horizontal bands", kernel(KernelId::ChannelSwap, {0.5f, 0, 3, 0}, {0.7f, 0, 9, 0}), 0},
      {"channel swap mixed, vertical bands", kernel(KernelId::ChannelSwap, {0.6f, 0, 5, 1}, {1.3f, 0, 4, 0}), 0},
      {"channel swap mixed, blocks", kernel(KernelId::ChannelSwap, {0.7f, 0, 2.5f, 2}, {0.4f, 0, 1, 0}), 0},
      {"channel swap YCbCr", kernel(KernelId::ChannelSwap, {0.8f, 0, 4, 2}, {0.3f, 1, 2, 0}), 1},
      {"bit plane slice", kernel(KernelId::BitPlane, {0, 3}), 0},
      {"bit plane invert", kernel(KernelId::BitPlane, {1, 7}), 0},
      {"bit plane clear", kernel(KernelId::BitPlane, {2, 5}), 0},
      {"bit plane gray", kernel(KernelId::BitPlane, {3, 0}), 0},
      {"bit plane reverse", kernel(KernelId::BitPlane, {4, 0}), 0},
      {"byte stride waterfall +1", kernel(KernelId::ByteStride, {0, 1}), 0},
      {"byte stride waterfall +4", kernel(KernelId::ByteStride, {0, 4}), 0},
      {"byte stride waterfall -7", kernel(KernelId::ByteStride, {0, -7}), 0},
      {"byte stride bit format", kernel(KernelId::ByteStride, {1, 0, 3, 5}, {2, 0, 0, 0}), 0},
      {"unassigned id passes through", kernel(KernelId(2), {1, 2, 3, 4}), 0},
      {"id above the table passes through", kernel(KernelId(999), {}), 0},
  };
  return cases;
}

TEST(PerPixelCpu, KnownPixels) {
  // (r, g, b) = (255, 0, 0) has BT.709 luma 54.213 -> 54; alpha is kept.
  uint32_t in = 0x800000FFu, out = 0;
  auto grey = kernel(KernelId::Greyscale, {});
  grey.width = grey.height = 1;
  per_pixel_cpu_rows(grey, &in, &out, 0, 1);
  EXPECT_EQ(out, 0x80363636u);
  // Truncating 200 to 3 bits keeps the top three bits: 0xC0.
  auto crush = kernel(KernelId::BitCrush, {3, 3, 3, 0});
  crush.width = crush.height = 1;
  in = 0xFFC8C8C8u;
  per_pixel_cpu_rows(crush, &in, &out, 0, 1);
  EXPECT_EQ(out, 0xFFC0C0C0u);

  struct Case {
    const char* name;
    PerPixelParams params;
    std::vector<uint32_t> in, want;
  };
  const std::vector<Case> cases{
      {"gray code: 255 -> 128, 1 -> 1", kernel(KernelId::BitPlane, {3, 0}), {0xFF01FFFFu}, {0xFF018080u}},
      {"reverse: 1 -> 128", kernel(KernelId::BitPlane, {4, 0}), {0x00000001u}, {0x00000080u}},
      {"swap mode 5, offset 0: (r, g, b) -> (b, g, r)", kernel(KernelId::ChannelSwap, {1, 5, 4, 0}), {0x40302010u},
       {0x40102030u}},
      {"stride error 0 returns the image", kernel(KernelId::ByteStride, {0, 0}), {0x11223344u, 0x55667788u},
       {0x11223344u, 0x55667788u}},
      {"stride error 1: own (g, b, r)", kernel(KernelId::ByteStride, {0, 1}), {0x40302010u}, {0x40103020u}},
      {"stride error 4: the next pixel, the last repeats", kernel(KernelId::ByteStride, {0, 4}),
       {0x01030201u, 0x02060504u}, {0x01060504u, 0x02060504u}},
  };
  for (auto c : cases) {
    c.params.width = uint32_t(c.in.size());
    c.params.height = 1;
    std::vector<uint32_t> got(c.in.size());
    per_pixel_cpu_rows(c.params, c.in.data(), got.data(), 0, 1);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(GpuTest, PerPixelKernelMatchesItsCpuTwinAndTheResidentForm) {
  const auto* pipelines = registry().find("per_pixel");
  ASSERT_NE(pipelines, nullptr);
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    const auto image = testing::test_image(w, h, w + h);
    const auto bytes = testing::as_bytes(image);
    auto input = upload_layer_buffer(ctx(), bytes);
    ASSERT_TRUE(input.ok());
    for (auto c : kernel_cases()) {
      c.params.width = w;
      c.params.height = h;
      std::vector<uint32_t> want(image.size());
      per_pixel_cpu_rows(c.params, image.data(), want.data(), 0, h);
      auto got = run_per_pixel_kernel(c.params, bytes);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), c.tolerance) << c.name << " " << w << "x" << h;

      auto resident = encode_per_pixel_resident(*pipelines, ctx(), c.params, *input);
      ASSERT_TRUE(resident.ok()) << resident.error();
      auto back = download_layer_buffer(ctx(), resident->buffer, resident->buffer->size(), w, h);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, *got) << c.name << ": resident and round trip give the same bytes";
    }
  }
}

TEST_F(GpuTest, PerPixelRoundTripRefusesMismatchedInputAndSkipsEmptyImages) {
  PerPixelParams p = kernel(KernelId::Greyscale, {});
  p.width = 3;
  p.height = 2;
  auto bad = run_per_pixel_kernel(p, std::vector<uint8_t>(23));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "gpu_per_pixel: input 23 bytes does not match 3x2 RGBA (24 bytes)");
  p.height = 0;
  auto empty = run_per_pixel_kernel(p, std::vector<uint8_t>(5));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qv::gpu
