/*
 * Checks the watercolor effect in three stages: reading its JSON record, resolving that record
 * against a picture size into the values the kernel uses, and painting a flat colour. Reading
 * keeps odd values such as zero steps, and resolving brings them into range. The painting test
 * works out the expected colour on the CPU and compares it with what the effect returns through
 * the filter dispatcher.
 */
#include "effects/filter/watercolor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/context.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The key order matters for array input: the bleed unit is fourth, which is why a purely numeric
// array fails on its fourth entry.
const std::string watercolor_defaults =
    R"({"watercolorPower":0.55,"watercolorSteps":7,"watercolorBleed":0.8,"watercolorBleedUnit":"%",)"
    R"("watercolorEdgeStrength":0.35,"watercolorBrightness":0.08,"watercolorPaperGrain":0.32,)"
    R"("watercolorGranulation":0.38,"watercolorPigmentPooling":0.28,"watercolorWetEdge":0.42,"watercolorBloom":0.24})";

// Steps are rounded to a whole number, 3.5 becoming 4, while 0 is kept as read because the lower
// bound is applied later, when the record is resolved.
TEST(WatercolorParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<WatercolorParameters>({
      reads("{}", AllContexts, watercolor_defaults),
      reads("[]", AllContexts, watercolor_defaults),
      // The filter umbrella leaves its member key in the parameters; a key cased otherwise is not a field.
      reads(R"({"effectType":"watercolor","WatercolorPower":2})", AllContexts, watercolor_defaults),
      reads("[1,2]", AllContexts, with(watercolor_defaults, {{"watercolorPower", "1.0"}, {"watercolorSteps", "2"}})),
      reads(R"({"watercolorSteps":3.5,"watercolorBleedUnit":"px","watercolorBleed":4})", AllContexts,
            with(watercolor_defaults,
                 {{"watercolorSteps", "4"}, {"watercolorBleed", "4.0"}, {"watercolorBleedUnit", R"("px")"}})),
      reads(R"({"watercolorSteps":0})", AllContexts, with(watercolor_defaults, {{"watercolorSteps", "0"}})),
      fails(R"({"watercolorSteps":"4"})", FromTree, "expected numeric value"),
      // Twelve numbers fail on the fourth, the unit text, before the length is looked at.
      fails("[1,2,3,4,5,6,7,8,9,10,11,12]", FromTree, "invalid type: integer `4`, expected a string"),
      fails("[1,2,3,4,5,6,7,8,9,10,11,12]", FromText,
            "invalid type: integer `4`, expected a string at line 1 column 8"),
      fails(R"([1,2,3,"%",5,6,7,8,9,10,11,12])", FromValue, "invalid length 12, expected fewer elements in array"),
      fails(R"("watercolor")", FromTree, "invalid type: string \"watercolor\", expected struct WatercolorParameters"),
  });
}

// A percentage bleed is taken of the shorter side: 0.8% of 1080 is 8.64, rounded to 9. Pixel
// values round too, 2.5 to 3, negatives become 0, and 90% of 100 is held to 48.
TEST(WatercolorSetUp, ResolvesTheBleedAndHoldsTheRanges) {
  const auto at = [](WatercolorParameters p, std::uint32_t w, std::uint32_t h) {
    // The last argument comes back as noise_octaves, checked at the end of this test.
    return resolve_watercolor(p, w, h, 3);
  };
  EXPECT_EQ(at({}, 1920, 1080).bleed, 9u);  // 8.64 px
  EXPECT_EQ(at({.watercolorBleed = 0}, 100, 100).bleed, 0u);
  EXPECT_EQ(at({.watercolorBleed = -4, .watercolorBleedUnit = "px"}, 100, 100).bleed, 0u);
  EXPECT_EQ(at({.watercolorBleed = 2.5f, .watercolorBleedUnit = "px"}, 100, 100).bleed, 3u);
  EXPECT_EQ(at({.watercolorBleed = 90, .watercolorBleedUnit = "percent"}, 100, 100).bleed, 48u);
  EXPECT_EQ(at({.watercolorSteps = 1}, 10, 10).block.steps, 2u);
  EXPECT_EQ(at({.watercolorSteps = 100}, 10, 10).block.steps, 32u);
  const auto held = at({.watercolorPower = 3, .watercolorBrightness = 1, .watercolorBloom = -1}, 10, 10).block;
  EXPECT_EQ(held.power, 1.0f);
  EXPECT_EQ(held.brightness, 0.5f);
  EXPECT_EQ(held.bloom, 0.0f);
  EXPECT_EQ(held.mix_value, 1.0f);
  EXPECT_EQ(held.noise_octaves, 3u);
}

// With the paper, pooling, wet edges and bloom off, a flat colour follows the composite's formula
// from its wash alone (no edges, the softened copy equals the source); a transparent pixel keeps
// its colour bytes.
TEST(WatercolorEffect, PaintsAFlatColourByItsFormula) {
  const std::uint32_t w = 11, h = 8;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 120, px[i + 2] = 30, px[i + 3] = 255;
  // Pixel 5 of the top row becomes transparent with a red of 9, so a kernel that painted or
  // cleared it would show in bytes 20 to 23.
  px[4 * 5] = 9, px[4 * 5 + 3] = 0;
  // Runs before the device check, so the size error must be given whether or not there is a GPU.
  EXPECT_EQ(qv::testing::run_cpu_effect("filter", R"({"effectType":"watercolor"})", Bytes(3), 1, 1).error(),
            "Watercolor: image size mismatch (3 vs 4)");
  auto out = qv::testing::run_cpu_effect(
      "filter",
      R"({"effectType":"watercolor","watercolorPaperGrain":0,"watercolorGranulation":0,"watercolorPigmentPooling":0,)"
      R"("watercolorWetEdge":0,"watercolorBloom":0,"watercolorSteps":4,"watercolorBleed":2,"watercolorBleedUnit":"px"})",
      px, w, h);
  // Without a device the effect has to report an error, not return a picture, so this case is
  // tested rather than skipped.
  if (!gpu::shared_gpu_device().ok()) {
    ASSERT_FALSE(out.ok());
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(Bytes(out->begin() + 20, out->begin() + 24), Bytes(px.begin() + 20, px.begin() + 24));
  // Far enough from the transparent pixel that its blur does not reach.
  const double luma = std::floor((0.2126 * 200 + 0.7152 * 120 + 0.0722 * 30) / 255 * 255) / 255;
  // A smoothstep between levels 8 and 245. The floored luma here is 130, so t is about 0.515 and
  // the wash about 0.522.
  const double t = std::clamp((luma - 8 / 255.0) / (237 / 255.0), 0.0, 1.0), wash = t * t * (3 - 2 * t);
  const double mix = 0.52 + 0.48 * wash, lift = 0.08 * 255 * (1 - wash * 0.35);
  const int src[3] = {200, 120, 30};
  for (std::uint32_t y = 5; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Four steps leave three intervals, so 200, 120 and 30 go to 170, 85 and 0.
        const double poster = std::floor(src[c] / 255.0 * 3 + 0.5) / 3 * 255;
        const double painted = std::clamp(src[c] + (poster - src[c]) * 0.55 + lift, 0.0, 255.0);
        // For green, 120 moves 55% towards 85 and gains a lift of about 16.7, giving 117.4; mixing
        // by 0.77 and rounding gives 118. One level of difference is allowed for GPU arithmetic.
        EXPECT_NEAR((*out)[(y * w + x) * 4 + c], std::floor(src[c] + (painted - src[c]) * mix + 0.5), 1.0)
            << x << "," << y << " channel " << c;
      }
}

}  // namespace
}  // namespace qv::effects
