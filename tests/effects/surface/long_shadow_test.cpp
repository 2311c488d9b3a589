/*
 * Covers the long shadow from its JSON record, through the settings resolved at a frame size, to
 * rendered pixels. Resolving yields an empty result when there is nothing to cast, so its value
 * may be read only after a check. The render test goes through the shared effect runner, then
 * calls the effect directly without a plan to see its error.
 */
#include "effects/surface/long_shadow.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string shadow_defaults =
    R"({"longShadowAngle":45.0,"longShadowLength":18.0,"longShadowLengthUnit":"%","longShadowSoftness":0.55,)"
    R"("longShadowIntensity":0.65,"longShadowThreshold":0.32,"longShadowKnee":0.14,"longShadowSamples":56,)"
    R"("longShadowColor":[0,0,0,255],"longShadowBlend":"multiply"})";

TEST(LongShadowParameters, ReadsAsGivenWithEveryDefault) {
  // Sample counts accept fractions and negatives: 12.5 becomes 13 and -4 becomes 0, but a number
  // in quotes is refused. The array form may stop early, as with three elements, and the remaining
  // fields take their defaults; an eleventh element is an error.
  run_rows<LongShadowParameters>({
      reads("{}", AllContexts, shadow_defaults),
      reads("[]", AllContexts, shadow_defaults),
      reads(R"([10,5,"px"])", AllContexts,
            with(shadow_defaults,
                 {{"longShadowAngle", "10.0"}, {"longShadowLength", "5.0"}, {"longShadowLengthUnit", R"("px")"}})),
      reads(R"({"longShadowSamples":12.5,"longShadowBlend":"source-over"})", AllContexts,
            with(shadow_defaults, {{"longShadowSamples", "13"}, {"longShadowBlend", R"("source-over")"}})),
      reads(R"({"longShadowSamples":-4})", AllContexts, with(shadow_defaults, {{"longShadowSamples", "0"}})),
      fails(R"({"longShadowSamples":"12"})", FromTree, "expected numeric value"),
      fails(R"({"longShadowSamples":"12"})", FromText, "expected numeric value at line 1 column 26"),
      fails(R"({"longShadowColor":[0,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"([45,18,"%",0.55,0.65,0.32,0.14,56,[0,0,0,255],"multiply",0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("7", FromTree, "invalid type: integer `7`, expected struct LongShadowParameters"),
  });
}

TEST(LongShadow, ResolvesAtTheFrameSize) {
  LongShadowParameters p;
  p.longShadowLength = 10;  // % of the shorter side
  // Zero samples are raised to 1 and, further down, 300 are cut to 256. The length works out as 10
  // % of 200, so 20 px.
  p.longShadowSamples = 0;
  p.longShadowKnee = 0.9f;
  p.longShadowBlend = "source-over";
  const auto b = resolve_long_shadow_params(p, 400, 200);
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->length_px, 20);
  EXPECT_EQ(b->samples, 1u);
  EXPECT_FLOAT_EQ(b->p1, 0.5f);
  EXPECT_EQ(b->blend_mode, 1);
  p.longShadowSamples = 300;
  p.longShadowBlend = "screen";
  EXPECT_EQ(resolve_long_shadow_params(p, 400, 200)->samples, 256u);
  EXPECT_EQ(resolve_long_shadow_params(p, 400, 200)->blend_mode, 0);
  struct None {
    float length, intensity;
    std::uint8_t alpha;
  };
  // In each row one value alone rules the shadow out: a negative length, no intensity or a
  // transparent colour.
  for (const None n : {None{-4, 1, 255}, None{10, 0, 255}, None{10, 1, 0}}) {
    p.longShadowLength = n.length, p.longShadowIntensity = n.intensity, p.longShadowColor[3] = n.alpha;
    EXPECT_FALSE(resolve_long_shadow_params(p, 400, 200)) << n.length << " " << n.intensity;
  }
}

// A dark square on white casts along the angle (its luminance, inverted, is the default caster).
TEST(LongShadow, CastsAlongItsAngleFromTheCasterField) {
  const std::uint32_t w = 33, h = 31;
  Bytes in(size_t(w) * h * 4, 255);
  // The square covers columns and rows 12 to 17. Three bytes are filled per pixel, so alpha stays
  // 255.
  for (std::uint32_t y = 12; y < 18; ++y)
    for (std::uint32_t x = 12; x < 18; ++x) std::fill_n(&in[(size_t(y) * w + x) * 4], 3, 0);
  // At angle 0 and 8 px the shadow can reach column 25. The blank probes lie within 8 px of the
  // square too, 3 columns to its left and 7 rows past it, so a shadow cast the wrong way would
  // darken them.
  const auto out = qv::testing::run_cpu_effect(
      "surface", R"({"effectType":"long_shadow","longShadowAngle":0,"longShadowLength":8,"longShadowLengthUnit":"px",)"
                 R"("longShadowIntensity":1,"longShadowSoftness":0})",
      in, w, h);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return int((*out)[(size_t(y) * w + x) * 4]); };
  EXPECT_LT(red(18, 15), 160);  // beyond the square along +x, fading with the distance
  EXPECT_LT(red(18, 15), red(21, 15));
  EXPECT_EQ(red(9, 15), 255);  // nothing behind it
  EXPECT_EQ(red(15, 24), 255);  // nor across
  for (size_t i = 3; i < out->size(); i += 4) EXPECT_EQ((*out)[i], 255);
  const json::Value none = json::parse("{}").value();
  const CpuEffectCall call{.effect_type = "long_shadow", .pixels = in, .width = w, .height = h, .parameters = none};
  // An empty plan must come back as an error text, not as an unchanged picture.
  EXPECT_EQ(run_long_shadow_effect(call, {}).error(), "Long Shadow execution plan missing");
}

}  // namespace
}  // namespace qv::effects
