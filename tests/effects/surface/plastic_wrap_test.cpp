// Plastic wrap's set-up and its pass on the per-pixel kernel's material entry.
#include "effects/surface/plastic_wrap.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::effects {
namespace {

// Resolves the parameters and unpacks the kernel's block. The kind is checked first, because the
// block is wanted only for a set-up that is to run.
gpu::PlasticWrapParams plastic_wrap_block(const PlasticWrapParameters& p, std::uint32_t w, std::uint32_t h) {
  auto setup = plastic_wrap_per_pixel_params(p, w, h, 1).value();
  EXPECT_EQ(setup.kind, PerPixelSetup::Kind::Run);
  return gpu::per_pixel_block<gpu::PlasticWrapParams>(setup.params);
}

TEST(PlasticWrapSetUp, ResolvesLengthsAnglesTintAndTheGradientFactor) {
  const auto b = plastic_wrap_block(
      {.plasticScale = 5, .plasticRefraction = 2, .plasticDispersion = 3, .seed = 4000000000u}, 400, 200);
  EXPECT_FLOAT_EQ(b.scale, 10);      // 5 % of 200
  EXPECT_FLOAT_EQ(b.refraction, 4);  // 2 % of 200
  // Dispersion comes out as 0.8 of the refraction, 3.2, and not as the 3 that was given.
  EXPECT_FLOAT_EQ(b.dispersion, 4 * 0.8f);
  EXPECT_FLOAT_EQ(b.tension_angle, 35 * 0.017453292f);
  EXPECT_EQ(b.seed, 4000000000u);
  EXPECT_EQ(b.tint_b, 255);
  // The factor relates the shorter side to 1080. The scale brought up to that size gives 54 x
  // 0.085 = 4.59, held to 2.5, and the scale as it is gives 0.85, so the result is 0.185 x 2.5 /
  // 0.85, or about 0.54.
  EXPECT_FLOAT_EQ(b.gradient_factor, (200 / 1080.0f) * std::clamp(10 * 1080 / 200.0f * 0.085f, 0.65f, 2.5f) /
                                         std::clamp(10 * 0.085f, 0.65f, 2.5f));
  // "percent" resolves the same scale but keeps the factor 1; a scale below 2 px is raised.
  const auto percent = plastic_wrap_block({.plasticScale = 5, .plasticScaleUnit = "percent"}, 400, 200);
  EXPECT_FLOAT_EQ(percent.scale, 10);
  EXPECT_EQ(percent.gradient_factor, 1.0f);
  EXPECT_EQ(plastic_wrap_block({.plasticScale = 0.5f, .plasticScaleUnit = "px"}, 9, 9).scale, 2.0f);
  // With every visible part at zero there is nothing to render. A negative haze counts as zero
  // here and does not force a run.
  const PlasticWrapParameters none{
      .plasticRefraction = 0, .plasticCrinkle = 0, .plasticHighlight = 0, .plasticHaze = -1};
  EXPECT_EQ(plastic_wrap_per_pixel_params(none, 9, 9, 1)->kind, PerPixelSetup::Kind::Unchanged);
}

TEST(PlasticWrapEffect, WrapsOnTheGpuKeepingTransparentPixels) {
  const std::uint32_t w = 37, h = 21;  // more than one workgroup each way
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : std::uint8_t(30 + (i * 7) % 190);
  px[3] = 0;
  EXPECT_EQ(run_plastic_wrap_effect(Bytes(5), 1, 1, {}).error(), "Plastic Wrap: image size mismatch (5 vs 4)");
  // With all four strengths at zero the input comes back as it is. This holds without a device, so
  // it is checked before the split below.
  EXPECT_EQ(*run_plastic_wrap_effect(
                px, w, h, {.plasticRefraction = 0, .plasticCrinkle = 0, .plasticHighlight = 0, .plasticHaze = 0}),
            px);
  auto out = qv::testing::run_cpu_effect("surface", R"({"effectType":"plastic_wrap","seed":3})", px, w, h);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Plastic Wrap requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  // The one transparent pixel must keep its colour bytes too, not just its alpha.
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 4), Bytes(px.begin(), px.begin() + 4));
  std::size_t changed = 0;
  for (std::size_t i = 4; i < px.size(); i += 4) {
    EXPECT_EQ((*out)[i + 3], 255) << i;
    changed += (*out)[i] != px[i] || (*out)[i + 1] != px[i + 1] || (*out)[i + 2] != px[i + 2];
  }
  // Of the 777 pixels more than 699 must change, which shows that the pass covered the whole frame
  // and not only its first workgroup.
  EXPECT_GT(changed, px.size() / 4 * 9 / 10);
  // The direct call must equal the run through "surface", so a seed gives the same picture by
  // either route. Another seed must give a different one.
  EXPECT_EQ(*run_plastic_wrap_effect(px, w, h, {.seed = 3}), *out);
  EXPECT_NE(*run_plastic_wrap_effect(px, w, h, {.seed = 4}), *out);
}

}  // namespace
}  // namespace qv::effects
