/*
 * Reads the light elevation record from JSON, turns it into the GPU parameter block and runs the
 * effect once through the CPU entry. Reading keeps out-of-range numbers as given, and limits are
 * applied when the block is built, so the two tests check separate stages. Expected records are
 * written as one full defaults text with changed fields patched in.
 */
#include "effects/surface/light_elevation.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kLightElevationDefaults =
    R"({"azimuth":135.0,"elevation":30.0,"heightScale":3.0,"ambient":0.25,"intensity":1.2,"colourBlend":0.0,)"
    R"("lightColour":[255,250,230,255]})";

TEST(LightElevationParameters, ReadsAsGiven) {
  // Elevation 120 is read back as 120.0 since range limits come later. In text, the error column
  // is that of the last digit of 256, the 19th character.
  run_rows<LightElevationParameters>({
      reads("{}", AllContexts, kLightElevationDefaults),
      reads("[]", AllContexts, kLightElevationDefaults),
      reads(as_array(kLightElevationDefaults), AllContexts, kLightElevationDefaults),
      reads(R"({"elevation":120,"lightColour":[255,0,0,0]})", AllContexts,
            with(kLightElevationDefaults, {{"elevation", "120.0"}, {"lightColour", "[255,0,0,0]"}})),
      fails(as_array(kLightElevationDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"lightColour":[255,250,230]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"lightColour":[256,0,0,255]})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"lightColour":[256,0,0,255]})", FromText,
            "invalid value: integer `256`, expected u8 at line 1 column 19"),
      fails(R"({"lightColour":[255,0,0,255,0]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"azimuth":"north"})", FromTree, R"(invalid type: string "north", expected f32)"),
      fails("3", FromTree, "invalid type: integer `3`, expected struct LightElevationParameters"),
  });
}

TEST(LightElevation, LightFromAboveAndItsColourWithoutAlpha) {
  LightElevationParameters p;
  p.elevation = 120;  // held to 90: straight down
  p.lightColour = {255, 0, 0, 0};
  // Ambient 2 is expected back as 1 and intensity -1 as 0, while the colour's alpha of 0 leaves
  // red at 1.
  p.ambient = 2;
  p.intensity = -1;
  const auto b = gpu::per_pixel_block<gpu::LightElevationParams>(light_elevation_per_pixel_params(p, 8, 8));
  EXPECT_NEAR(b.light_x, 0, 1e-6f);
  EXPECT_NEAR(b.light_y, 0, 1e-6f);
  EXPECT_FLOAT_EQ(b.light_z, 1);
  EXPECT_EQ(b.ambient, 1);
  EXPECT_EQ(b.diffuse, 0);
  EXPECT_EQ(b.intensity, 0);
  EXPECT_EQ(b.red, 1);
  EXPECT_EQ(b.green, 0);

  Bytes ramp(17 * 9 * 4);
  // Grey steps of 15 by column: columns 0 to 16 give 0 to 240, which fits a byte, with alpha kept
  // at 255.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = i % 4 == 3 ? 255 : uint8_t((i / 4) % 17 * 15);
  const auto lit = qv::testing::run_cpu_effect("surface", R"({"effectType":"light_elevation"})", ramp, 17, 9);
  ASSERT_TRUE(lit.ok()) << lit.error();
  EXPECT_NE(*lit, ramp);
  for (size_t i = 3; i < ramp.size(); i += 4) EXPECT_EQ((*lit)[i], 255);
}

}  // namespace
}  // namespace qv::effects
