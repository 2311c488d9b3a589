// The airbrush record and its key matcher.
#include <gtest/gtest.h>

#include <string>

#include "../json/record_runner.hpp"
#include "effects/airbrush.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Lists every key in writing order and is the base that with() alters for the other rows.
// Floating-point fields keep a decimal point even when whole, as in 0.0, while the seed is written
// as an integer.
const std::string kDefaults =
    R"({"airbrushSmoothness":0.68,"airbrushRadius":1.4,"airbrushRadiusUnit":"%","airbrushDetail":0.38,)"
    R"("airbrushDetailMaskFade":0.45,"airbrushDetailFidelity":0.72,"airbrushClarity":0.0,)"
    R"("airbrushEdgeHighlights":0.18,"airbrushGlow":0.32,"airbrushGlowThreshold":0.64,"airbrushGlowSoftKnee":0.14,)"
    R"("airbrushGlowRadius":2.4,"airbrushGlowRadiusUnit":"%","airbrushGlowCloudNoise":0.0,)"
    R"("airbrushGlowTint":"#ffffff","airbrushSpray":0.16,"airbrushSaturation":1.08,"airbrushSeed":0})";

TEST(AirbrushParameters, Reads) {
  // Every field has a default, so a short array is accepted: three elements set the first three
  // fields and the rest keep their defaults. Only more than 18 elements fail. The seed is read as
  // a number and rounded, so 41.5 becomes 42, but a numeric string such as "7" is refused.
  run_rows<AirbrushParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      // Keys without their prefix name nothing.
      reads(R"({"radius":9,"smoothness":0})", AllContexts, kDefaults),
      reads(R"([0.5,3,"px"])", AllContexts,
            with(kDefaults,
                 {{"airbrushSmoothness", "0.5"}, {"airbrushRadius", "3.0"}, {"airbrushRadiusUnit", R"("px")"}})),
      reads(R"({"airbrushSeed":41.5})", AllContexts, with(kDefaults, {{"airbrushSeed", "42"}})),
      fails(R"({"airbrushSeed":"7"})", FromValue, "expected numeric value"),
      fails(R"({"airbrushGlowTint":[255,255,255,255]})", FromValue, "invalid type: sequence, expected a string"),
      fails(R"([0.68,1.4,"%",0.38,0.45,0.72,0,0.18,0.32,0.64,0.14,2.4,"%",0,"#ffffff",0.16,1.08,0,0])", FromValue,
            "invalid length 19, expected fewer elements in array"),
      fails("true", FromValue, "invalid type: boolean `true`, expected struct AirbrushParameters"),
  });
}

TEST(AirbrushParameters, KeyMatcher) {
  // The order matters: the position in this list is the index the matcher must return, and it
  // follows the order in which the record is written.
  const char* keys[] = {"airbrushSmoothness",     "airbrushRadius",         "airbrushRadiusUnit",
                        "airbrushDetail",         "airbrushDetailMaskFade", "airbrushDetailFidelity",
                        "airbrushClarity",        "airbrushEdgeHighlights", "airbrushGlow",
                        "airbrushGlowThreshold",  "airbrushGlowSoftKnee",   "airbrushGlowRadius",
                        "airbrushGlowRadiusUnit", "airbrushGlowCloudNoise", "airbrushGlowTint",
                        "airbrushSpray",          "airbrushSaturation",     "airbrushSeed"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(identify_airbrush_field(keys[i]), i) << keys[i];
  // 18, one past the last index, means no match. Matching is exact, so a missing prefix, a
  // different case or a trailing space all end up there.
  for (const char* other : {"", "radius", "AirbrushRadius", "airbrushGlowColor", "airbrushSeed "})
    EXPECT_EQ(identify_airbrush_field(other), 18u) << other;
}

}  // namespace
}  // namespace qv::effects
