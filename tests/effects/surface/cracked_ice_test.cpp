/*
 * Follows the cracked ice effect from JSON to finished pixels. The first test reads parameter
 * records, the next two turn records into the per-pixel block handed to the GPU or into the
 * verdict that nothing would change, and the last runs the whole effect on a small picture. That
 * last test checks the results that need no device first, then either compares rendered pixels or,
 * without an adapter, expects an error and stops.
 */
#include "effects/surface/cracked_ice.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Expected record when no field is given, with members in declaration order. The positional rows
// depend on that order: `[10]` lands on iceScale because it comes first.
const std::string ice_defaults =
    R"({"iceScale":7.0,"iceScaleUnit":"%","iceRefraction":0.75,"iceRefractionUnit":"%","iceCrackWidth":0.18,)"
    R"("iceCrackWidthUnit":"%","iceCrackDensity":0.68,"iceBranching":0.62,"iceFrost":0.42,"iceAbsorption":0.32,)"
    R"("iceCaustics":0.5,"iceRelief":0.66,"iceDispersion":0.22,"iceLightAngle":132.0,"iceSpecular":0.46,)"
    R"("iceAmbient":0.62,"iceTint":[214,244,255,255],"seed":0})";

TEST(CrackedIceParameters, ReadsAsGivenWithEveryDefault) {
  // Eighteen elements, one for each field, with numbers that differ from each other so that two
  // swapped fields would show up in the result.
  const std::string all = R"([1,"px",2,"px",3,"px",4,5,6,7,8,9,10,11,12,13,[1,2,3,4],14])";
  // The seed saturates and rounds instead of failing: 4294967296 is one past the 32-bit range and
  // becomes 4294967295, and 12.5 becomes 13. The tint is strict: it needs exactly four channels,
  // and 300 is refused, not clamped to 255. The array with one extra element fails with length 19.
  run_rows<CrackedIceParameters>({
      reads("{}", AllContexts, ice_defaults),
      reads("[]", AllContexts, ice_defaults),
      reads("[10]", AllContexts, with(ice_defaults, {{"iceScale", "10.0"}})),
      // Every field by position, the last one lenient.
      reads(all, AllContexts,
            R"({"iceScale":1.0,"iceScaleUnit":"px","iceRefraction":2.0,"iceRefractionUnit":"px","iceCrackWidth":3.0,)"
            R"("iceCrackWidthUnit":"px","iceCrackDensity":4.0,"iceBranching":5.0,"iceFrost":6.0,"iceAbsorption":7.0,)"
            R"("iceCaustics":8.0,"iceRelief":9.0,"iceDispersion":10.0,"iceLightAngle":11.0,"iceSpecular":12.0,)"
            R"("iceAmbient":13.0,"iceTint":[1,2,3,4],"seed":14})"),
      reads(R"({"seed":4294967296})", AllContexts, with(ice_defaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":12.5,"effectType":"cracked_ice"})", AllContexts, with(ice_defaults, {{"seed", "13"}})),
      fails(all.substr(0, all.size() - 1) + ",0]", FromValue, "invalid length 19, expected fewer elements in array"),
      fails(R"({"iceTint":[214,244,255]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"iceTint":[214,244,255,300]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"IceScale":1,"iceFrost":"a"})", FromTree, "invalid type: string \"a\", expected f32"),
  });
}

// Resolves parameters that are expected to need shading and unpacks the kernel's block from the
// set-up. The result is unwrapped with value(), so pass only parameters the set-up accepts; a
// neutral set is reported by the kind check.
gpu::CrackedIceParams block(const CrackedIceParameters& p, std::uint32_t w, std::uint32_t h) {
  auto setup = cracked_ice_per_pixel_params(p, w, h, 1).value();
  EXPECT_EQ(setup.kind, PerPixelSetup::Kind::Run);
  return gpu::per_pixel_block<gpu::CrackedIceParams>(setup.params);
}

TEST(CrackedIceSetUp, ResolvesLengthsClampsAndTheGradientFactor) {
  // Percent lengths are taken from the shorter side, here 400 of 400 x 540. Each remaining field
  // is chosen to show one rule: frost and ambient lie outside 0..1, and the seed is above the
  // signed 32-bit maximum, so a signed conversion on the way would spoil it.
  const auto b = block({.iceScale = 5,
                        .iceRefraction = 2,
                        .iceCrackWidth = 0.5f,
                        .iceFrost = 1.5f,
                        .iceDispersion = 0.5f,
                        .iceLightAngle = 90,
                        .iceAmbient = -1,
                        .seed = 4000000000u},
                       400, 540);
  EXPECT_FLOAT_EQ(b.scale, 20);      // 5 % of 400
  EXPECT_FLOAT_EQ(b.refraction, 8);  // 2 % of 400
  EXPECT_FLOAT_EQ(b.crack_width, 2);
  // Dispersion is a share of the resolved refraction, not a length of its own: 8 x 0.5 x 0.85 =
  // 3.4 pixels. With refraction at 0 it vanishes as well.
  EXPECT_FLOAT_EQ(b.dispersion, 8 * 0.5f * 0.85f);
  EXPECT_FLOAT_EQ(b.light_angle, 1.5707963f);
  EXPECT_EQ(b.frost, 1);
  EXPECT_EQ(b.ambient, 0);
  EXPECT_EQ(b.seed, 4000000000u);
  EXPECT_EQ(b.tint_g, 244);
  // The slopes of a 1080-pixel frame: g = 400 / 1080, scale / g x 0.065 = 3.51 holds to 2.5, while
  // 20 x 0.065 = 1.3 is inside the range.
  EXPECT_FLOAT_EQ(b.gradient_factor, 400 / 1080.0f * 2.5f / 1.3f);
  // A scale given in pixels does not follow the frame size, so the factor is exactly 1 even though
  // this frame is smaller than 1080.
  EXPECT_EQ(block({.iceScale = 20, .iceScaleUnit = "px"}, 400, 540).gradient_factor, 1.0f);
  // A scale of 1 pixel is raised to the minimum of 2.
  EXPECT_EQ(block({.iceScale = 1, .iceScaleUnit = "px"}, 9, 9).scale, 2.0f);
}

// Nothing to do only when ambient is 1 and every other term is off; ambient 0.5 alone still
// shades.
TEST(CrackedIceSetUp, PassesThroughOnlyWhenNothingCanChange) {
  // Crack width and dispersion stay above zero on purpose: with no crack density there is no crack
  // to widen, and dispersion is multiplied by a refraction of 0. Neither may force a GPU run.
  const CrackedIceParameters none{.iceRefraction = 0,
                                  .iceCrackWidth = 0.3f,
                                  .iceCrackDensity = 0,
                                  .iceBranching = 0,
                                  .iceFrost = 0,
                                  .iceAbsorption = 0,
                                  .iceCaustics = 0,
                                  .iceRelief = 0,
                                  .iceDispersion = 0.5f,
                                  .iceSpecular = 0,
                                  .iceAmbient = 1};
  EXPECT_EQ(cracked_ice_per_pixel_params(none, 9, 9, 1)->kind, PerPixelSetup::Kind::Unchanged);
  CrackedIceParameters ambient = none;
  ambient.iceAmbient = 0.5f;
  EXPECT_EQ(cracked_ice_per_pixel_params(ambient, 9, 9, 1)->kind, PerPixelSetup::Kind::Run);
  CrackedIceParameters cracks = none;
  // Density alone brings the cracks back, with every other term still neutral.
  cracks.iceCrackDensity = 0.2f;
  EXPECT_EQ(cracked_ice_per_pixel_params(cracks, 9, 9, 1)->kind, PerPixelSetup::Kind::Run);
}

TEST(CrackedIceEffect, FreezesOnTheGpuKeepingTransparentPixels) {
  const std::uint32_t w = 37, h = 21;  // more than one workgroup each way
  Bytes px(std::size_t(w) * h * 4);
  // Colours run from 30 to 219, which leaves room to darken or brighten before a channel clips.
  // Every alpha is 255, apart from the first pixel's, cleared on the next line.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : std::uint8_t(30 + (i * 7) % 190);
  px[3] = 0;
  // A 1 x 1 picture needs 4 bytes, so 5 are refused. This check, the empty picture and the neutral
  // parameters come before the device test because they must hold on machines without a GPU.
  EXPECT_EQ(run_cracked_ice_effect(Bytes(5), 1, 1, {}).error(), "Cracked Ice: image size mismatch (5 vs 4)");
  EXPECT_EQ(*run_cracked_ice_effect(Bytes{}, 0, 3, {}), Bytes{});
  const CrackedIceParameters none{.iceRefraction = 0,
                                  .iceCrackDensity = 0,
                                  .iceBranching = 0,
                                  .iceFrost = 0,
                                  .iceAbsorption = 0,
                                  .iceCaustics = 0,
                                  .iceRelief = 0,
                                  .iceSpecular = 0,
                                  .iceAmbient = 1};
  EXPECT_EQ(*run_cracked_ice_effect(px, w, h, none), px);
  auto out = qv::testing::run_cpu_effect("surface", R"({"effectType":"cracked_ice","iceScale":20,"seed":3})", px, w, h);
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with("Cracked Ice requires a GPU adapter: ")) << out.error();
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  // The transparent pixel must come back byte for byte, its colour included.
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 4), Bytes(px.begin(), px.begin() + 4));
  // Refraction may bring the transparent corner's alpha into its neighbours, nowhere else.
  std::size_t changed = 0;
  for (std::size_t i = 4; i < px.size(); i += 4) {
    // Four rows of 37 pixels are 592 bytes; from there on the corner is too far away to be
    // sampled, so alpha must still be 255.
    if (i >= std::size_t(4) * w * 4) EXPECT_EQ((*out)[i + 3], 255) << i;
    changed += (*out)[i] != px[i] || (*out)[i + 1] != px[i + 1] || (*out)[i + 2] != px[i + 2];
  }
  // Of 777 pixels more than 699 must differ in some colour channel, so an effect that touches only
  // a few cracks fails.
  EXPECT_GT(changed, px.size() / 4 * 9 / 10);
  // The typed call and the JSON route must give identical bytes for the same scale and seed, which
  // also shows that the result is repeatable. Changing only the seed must change the picture.
  EXPECT_EQ(*run_cracked_ice_effect(px, w, h, {.iceScale = 20, .seed = 3}), *out);
  EXPECT_NE(*run_cracked_ice_effect(px, w, h, {.iceScale = 20, .seed = 4}), *out);
}

}  // namespace
}  // namespace qv::effects
