// The dither's GPU kernels against its CPU forms: the modulated diffuse march (one invocation per
// line) and the grey working copy.
#include <gtest/gtest.h>

#include <string>

#include "dither_fixture.hpp"
#include "effects/texture_print/dither_gpu.hpp"
#include "effects/texture_print/dither_modulated.hpp"
#include "effects/texture_print/dither_screen.hpp"
#include "gpu/context.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/texture_print/dither_kernel.hpp"

namespace qv::effects {
namespace {

using testing::fixture;
using testing::params;

// The CPU march inside the cell straddle, with the input's alpha, as the CPU entry runs it.
Bytes cpu_march(const Bytes& in, std::uint32_t w, std::uint32_t h, const DitherParameters& p) {
  const ModulatedDiffuseSettings s = build_modulated_diffuse_settings(p, w, h);
  Bytes out = run_downsampled(in, w, h, s.cell, [&](const Bytes& px, std::uint32_t sw, std::uint32_t sh) {
    return modulated_diffuse_march(px, sw, sh, s);
  });
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = in[i];
  return out;
}

std::size_t differing_pixels(const Bytes& a, const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    if (!std::equal(&a[i], &a[i] + 4, &b[i])) ++n;
  return n;
}

// Exact wherever the march avoids pow and cos; with them (gamma, the wave) a rounding apart can
// flip one snap and the carry after it along that line, so a few lines may differ from there on.
TEST(DitherModulatedGpu, MarchMatchesTheCpuMarch) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  struct Case {
    const char* params;
    bool exact;
    bool extremes = false;  // also at 1 x 1 and 8000 x 8 (long lines are slow on a CPU device)
  } cases[] = {
      {R"({"diffuseAngle":0})", true, true},
      {R"({"diffuseAngle":90,"channels":"mono","serpentine":false,"contrast":1})", true, true},
      {R"({"diffuseAngle":45,"quantMode":"palette","palette":"gameboy","contrastAware":true,"smoothing":0.6})", true,
       true},
      {R"({"diffuseAngle":-30,"baseKernel":"atkinson","levels":3,"luminanceThreshold":0.35})", true},
      {R"({"diffuseAngle":135,"baseKernel":"stucki","attenuation":0.7,"smoothing":0.3,"contrastAware":true})", true},
      {R"({"diffuseAngle":200,"channels":"mono","levels":4,"dotSize":3})", true, true},
      {R"({"diffuseAngle":-100,"quantMode":"palette","palette":"viridis","paletteCount":6,"contrast":4})", true},
      // Above every pixel's luma: all take the first ladder colour, so a skipped pixel shows.
      {R"({"diffuseAngle":33,"quantMode":"palette","palette":"gameboy","luminanceThreshold":1})", true},
      {R"({"diffuseAngle":10,"gamma":1.8,"levels":2})", false},
      {R"({"diffuseAngle":60,"waveAmplitude":1,"waveCycles":2,"channels":"mono"})", false},
  };
  struct Size {
    std::uint32_t w, h;
  } sizes[] = {{37, 23}, {1, 1}, {8000, 8}, {5, 61}};
  for (const Case& c : cases)
    for (const Size& s : sizes) {
      if (!c.extremes && (s.w == 1 || s.w == 8000)) continue;
      const Bytes in = fixture(s.w, s.h);
      const DitherParameters p = params(c.params);
      auto gpu_out = gpu_modulated_diffuse(in, s.w, s.h, p);
      ASSERT_TRUE(gpu_out.ok()) << c.params << ": " << gpu_out.error();
      const Bytes cpu_out = cpu_march(in, s.w, s.h, p);
      ASSERT_EQ(gpu_out->size(), cpu_out.size());
      const std::size_t differ = differing_pixels(*gpu_out, cpu_out);
      const std::string where = std::string(c.params) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
      if (c.exact)
        EXPECT_EQ(differ, 0u) << where;
      else
        EXPECT_LE(differ, std::size_t(s.w) * s.h / 20) << where;
    }
  const Bytes in = fixture(4, 4);
  EXPECT_EQ(gpu_modulated_diffuse(in, 4, 3, params("{}")).error(), "Modulated diffuse GPU: input size mismatch");
  EXPECT_EQ(*gpu_modulated_diffuse({}, 0, 9, params("{}")), Bytes{});
}

// Every red and green level against three blues, which reaches lumas a hair either side of a half.
TEST(DitherGreyGpu, MatchesTheCpuGreyCopy) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  const std::uint32_t w = 256, h = 256 * 3;
  Bytes in(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &in[(std::size_t(y) * w + x) * 4];
      px[0] = std::uint8_t(x), px[1] = std::uint8_t(y % 256), px[2] = std::uint8_t(y / 256 * 127);
      px[3] = std::uint8_t(x ^ y);
    }
  auto out = gpu::run_image_round_trip("quorvane.gpu.dither_grey", in, w, h,
                                       [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& enc, const gpu::BufferHandle& input) {
                                         return gpu::dispatch_dither_grey_kernel(*registry.find("dither_grey"), ctx,
                                                                                 enc, input, w, h);
                                       });
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(differing_pixels(*out, grey_working_copy(in)), 0u);
}

}  // namespace
}  // namespace qv::effects
