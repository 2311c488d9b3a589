/*
 * Checks which pairs of effect type and parameters count as resident eligible. Each row's JSON
 * text is parsed and passed with its type to effect_type_resident_eligible, and the answer is
 * compared with the row's flag. Rows share no state, so their order is free.
 */
#include "render/resident_eligibility.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace qv {
namespace {

TEST(EffectTypeResidentEligible, FamiliesMembersAndTheirParameterTests) {
  struct Case {
    const char* type;
    const char* parameters;
    bool eligible;
  };
  // A family type is judged by its effectType, and a member may appear under more than one family,
  // as rgb_shift does. Values of an unexpected JSON type do not refuse an effect: sample "median"
  // does but 3 does not, and a bleed of 0.5 does but "0.5" does not. A procedural mode is accepted
  // even with an unknown patternType.
  const Case cases[] = {
      {"glow", "{}", true},
      {"temporal_frame_echo", "null", true},
      {"rgb_shift", "{}", false},  // a member name, not an effect type
      {"wax", "{}", false},
      {"image", R"({"sourceKind":"live"})", false},
      {"distortion", R"({"effectType":"rgb_shift"})", true},
      {"data_corruption", R"({"effectType":"rgb_shift"})", true},
      {"surface", R"({"effectType":"wax"})", true},
      {"surface", R"({"effectType":"glow"})", true},
      {"data_corruption", R"({"effectType":"bit_plane"})", true},
      {"data_corruption", R"({"effectType":"pixelate"})", true},
      {"data_corruption", R"({"effectType":"pixelate","sample":"median"})", false},
      {"data_corruption", R"({"effectType":"pixelate","sample":3})", true},
      {"matte", R"({"effectType":"luma_key"})", true},
      {"matte", R"({"effectType":"chroma_key"})", false},
      {"texture", R"({"effectType":"dither","method":"ordered"})", true},
      {"texture", R"({"effectType":"dither"})", false},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":0})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":-1})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":"0.5"})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":0.5})", false},
      {"surface", R"({"effectType":"motion_trails"})", true},
      {"surface", R"({"effectType":"motion_trails","usesTemporalFrames":true})", false},
      {"generative", R"({"mode":"procedural","patternType":"nope"})", true},
      {"generative", R"({"patternType":"gradient"})", true},
      {"generative", R"({"patternType":"nope"})", false},
      // Arrays leave every key absent.
      {"data_corruption", R"(["bit_plane"])", false},
      {"generative", R"(["gradient"])", false},
  };
  for (const auto& c : cases) {
    auto parameters = json::parse(c.parameters);
    // A row with malformed JSON stops the test here, before the result is dereferenced.
    ASSERT_TRUE(parameters.ok()) << c.parameters;
    EXPECT_EQ(effect_type_resident_eligible(c.type, *parameters), c.eligible) << c.type << " " << c.parameters;
  }
}

}  // namespace
}  // namespace qv
