/*
 * Covers the spot light from JSON to picture. The record's reading is checked first, including the
 * colour arrays, with values and words kept as given. The set-up then resolves that record against
 * a frame size into the parameter block, where limits are applied and words become numbers, or
 * reports that the picture is unchanged. Last come small frames run through the effect's JSON
 * entry.
 */
#include "effects/surface/spot_light.hpp"

#include <gtest/gtest.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Nine members in the order of the array form.
const std::string spot_defaults =
    R"({"centerX":0.5,"centerY":0.5,"radius":30.0,"radiusUnit":"%","innerRadius":0.3,"intensity":1.0,)"
    R"("colour":[255,240,200,255],"spotFalloff":"quadratic","blend":"screen"})";

TEST(SpotLightParameters, ReadsAsGivenWithEveryDefault) {
  // One element more than the record has. How this is reported depends on the context: reading
  // from text stops after the ninth element and complains of trailing characters, while the other
  // two name the length of 10.
  const std::string ten = R"([0.5,0.5,30,"%",0.3,1,[255,240,200,255],"quadratic","screen",1])";
  // A radius of 1e40 overflows to infinity, which the written record shows as null.
  run_rows<SpotLightParameters>({
      reads("{}", AllContexts, spot_defaults),
      reads("[]", AllContexts, spot_defaults),
      reads("[0.25]", AllContexts, with(spot_defaults, {{"centerX", "0.25"}})),
      // The key is spelled "colour"; "color" is an unknown key. Words are kept for the set-up.
      reads(
          R"({"color":[0,0,255,255],"blend":"overlay","radiusUnit":"px","spotFalloff":"Linear"})", AllContexts,
          with(spot_defaults, {{"radiusUnit", R"("px")"}, {"spotFalloff", R"("Linear")"}, {"blend", R"("overlay")"}})),
      reads(R"({"colour":[0,0,255,128],"radius":1e40})", AllContexts,
            with(spot_defaults, {{"radius", "null"}, {"colour", "[0,0,255,128]"}})),
      fails(ten, FromValue, "invalid length 10, expected fewer elements in array"),
      fails(ten, FromText, "trailing characters at line 1 column 62"),
      fails(ten, FromBuffered, "invalid length 10, expected 9 elements in sequence"),
      // An element within the record's length is read before the length is judged.
      fails(R"([0.5,0.5,30,"%",0.3,1,[255,240,200,255],3,"screen",1])", FromTree,
            "invalid type: integer `3`, expected a string"),
      fails(R"({"radiusUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"radius":"50"})", FromTree, "invalid type: string \"50\", expected f32"),
      fails(R"({"radius":"50"})", FromText, "invalid type: string \"50\", expected f32 at line 1 column 14"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct SpotLightParameters"),
  });
}

// The colour rules, once for every colour field of these records.
TEST(SpotLightParameters, ColourArrays) {
  // Elements are judged before the length, so [300,0,0] is reported for its 300 and not for being
  // too short. A whole number written as 2.0 is still refused, as channels have to be integers.
  run_rows<SpotLightParameters>({
      fails(R"({"colour":"#ffffff"})", FromTree, "invalid type: string \"#ffffff\", expected an array of length 4"),
      fails(R"({"colour":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"colour":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"colour":[255,0,0]})", FromText, "invalid length 3, expected an array of length 4 at line 1 column 19"),
      fails(R"({"colour":[300,0,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"colour":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"colour":[0,-1,0,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"colour":[1.5,0,0,255]})", FromTree, "invalid type: floating point `1.5`, expected u8"),
      fails(R"({"colour":[2.0,0,0,255]})", FromTree, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"colour":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"colour":[1,2,3,4,5]})", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
  });
}

// A 300 x 400 frame has a diagonal of exactly 500 px, which keeps the expected radii whole.
TEST(SpotLight, ResolvesAtTheFrameSize) {
  SpotLightParameters p;
  p.centerX = 3;  // held to 2
  p.radius = 10;
  // A share of the outer radius, so 0.5 of 50 px gives 25.
  p.innerRadius = 0.5f;
  p.intensity = 20;  // held to 8
  // The alpha scales the light: 51 / 255 = 0.2, applied after the intensity has been held to 8,
  // gives 1.6.
  p.colour = {255, 0, 0, 51};
  p.spotFalloff = "gaussian";
  p.blend = "replace";
  auto setup = spot_light_per_pixel_params(p, 300, 400, 1);
  ASSERT_TRUE(setup.ok());
  // The block is read only from a set-up that runs, so the kind is settled first.
  ASSERT_EQ(setup->kind, PerPixelSetup::Kind::Run);
  const auto b = gpu::per_pixel_block<gpu::SpotLightParams>(setup->params);
  EXPECT_FLOAT_EQ(b.centre_x, 600);
  EXPECT_FLOAT_EQ(b.outer_radius, 50);  // 10 % of the 500 px diagonal
  EXPECT_FLOAT_EQ(b.inner_radius, 25);
  EXPECT_FLOAT_EQ(b.intensity, 8 * 0.2f);
  EXPECT_EQ(b.red, 1);
  EXPECT_EQ(b.falloff, 2);
  EXPECT_EQ(b.blend, 3);
  struct Word {
    const char* falloff;
    const char* blend;
    float falloff_id, blend_id;
  };
  // Words are matched with their case. "Linear" is therefore unknown and falls back to 1, the same
  // as "quadratic", and the unknown blend "lighten" falls back to 0.
  for (const Word w : {Word{"linear", "add", 0, 1}, Word{"quadratic", "multiply", 1, 2}, Word{"Linear", "lighten", 1, 0}}) {
    p.spotFalloff = w.falloff;
    p.blend = w.blend;
    const auto block = gpu::per_pixel_block<gpu::SpotLightParams>(spot_light_per_pixel_params(p, 8, 8, 1)->params);
    EXPECT_EQ(block.falloff, w.falloff_id) << w.falloff;
    EXPECT_EQ(block.blend, w.blend_id) << w.blend;
  }
  // A negative radius is held to a tiny positive one instead of being passed on.
  p.radius = -5;
  p.radiusUnit = "px";
  EXPECT_FLOAT_EQ(gpu::per_pixel_block<gpu::SpotLightParams>(spot_light_per_pixel_params(p, 8, 8, 1)->params).outer_radius,
                  0.001f);
  p.colour[3] = 0;  // no light: the input
  EXPECT_EQ(spot_light_per_pixel_params(p, 8, 8, 1)->kind, PerPixelSetup::Kind::Unchanged);
}

TEST(SpotLight, LightsItsCentreAndChecksTheFrame) {
  const std::uint32_t w = 17, h = 9;
  // All four channels start at 40, alpha included, so the checks below can show that light changes
  // the colour and leaves alpha alone.
  Bytes in(size_t(w) * h * 4, 40);
  const auto out = qv::testing::run_cpu_effect("surface", R"({"effectType":"spot_light","radius":4,"radiusUnit":"px"})",
                                           in, w, h);
  ASSERT_TRUE(out.ok()) << out.error();
  // The centre is pixel 8, 4, which is index 76 and byte 304.
  const size_t centre = (size_t(h / 2) * w + w / 2) * 4;
  EXPECT_GT((*out)[centre], 100);
  // Pixel 0 is 8 px across and 4 px up from the centre, nearly 9 px away against a radius of 4.
  EXPECT_EQ((*out)[0], 40);  // beyond the radius
  EXPECT_EQ((*out)[centre + 3], 40);
  const auto dark = qv::testing::run_cpu_effect("surface", R"({"effectType":"spot_light","intensity":0})", in, w, h);
  EXPECT_EQ(*dark, in);
  // An intensity of 0 would leave the picture unchanged, yet the wrong size is still reported: 8
  // bytes against the 16 of a 2 x 2 frame.
  const auto shortened = qv::testing::run_cpu_effect("surface", R"({"effectType":"spot_light","intensity":0})", Bytes(8), 2, 2);
  EXPECT_EQ(shortened.error(), "Spot Light: image size mismatch (8 vs 16)");
}

}  // namespace
}  // namespace qv::effects
