// A cancelled render meets the glitch family's long effects: each answers its own words after
// "RENDER_CANCELLED:", where the effect tests the mark (the single-submission kernels do not, so
// with a device those still render).
#include <gtest/gtest.h>

#include "cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "render_context/cancellation.hpp"

namespace qv {
namespace {

TEST(GlitchCancellation, EachLongEffectAnswersItsOwnWords) {
  const std::uint32_t w = 12, h = 10;
  Bytes in(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 37 + 11);
  const bool device = gpu::shared_gpu_device().ok();
  const struct {
    const char* type;
    const char* parameters;
    const char* words;
    bool tested_on_the_device;
  } cases[] = {
      {"data_corruption", R"({"effectType":"data_mosh","motionAmount":8})", "data_mosh cancelled before field build",
       true},
      {"distortion", R"({"effectType":"bloom_mosh","amount":9})", "bloom_mosh cancelled before field build", true},
      {"distortion", R"({"effectType":"block_mosh","amount":9})", "block_mosh cancelled before field build", true},
      {"data_corruption", R"({"effectType":"recursive_feedback","feedbackIterations":20,"feedbackZoom":0.9})",
       "recursive_feedback cancelled before dispatch", true},
      {"data_corruption", R"({"effectType":"block_sort"})", "block_sort cancelled", false},
      {"data_corruption", R"({"effectType":"wavelet_smear","smearAmount":20})", "wavelet_smear cancelled", false},
      {"particle", R"({"effectType":"scatter","scatterAmount":30})", "pixel_scatter cancelled before scatter", false},
  };
  ScopedRenderThreadContext running({.generation = next_render_generation()});
  cancel_all_renders();
  for (const auto& c : cases) {
    auto out = qv::testing::run_cpu_effect(c.type, c.parameters, in, w, h);
    if (device && !c.tested_on_the_device) {
      EXPECT_TRUE(out.ok()) << c.parameters << " renders in one submission";
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.parameters;
    EXPECT_EQ(out.error(), std::string("RENDER_CANCELLED:") + c.words);
  }
  // FFT EQ hands its input back and leaves the answer to the render.
  auto eq = qv::testing::run_cpu_effect("fft_eq", R"({"preset":"bright_sharp"})", in, w, h);
  ASSERT_TRUE(eq.ok()) << eq.error();
  EXPECT_EQ(*eq, in);
}

}  // namespace
}  // namespace qv
