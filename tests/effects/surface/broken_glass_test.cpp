/*
 * Checks how a BrokenGlassParameters record is read from JSON, as an object keyed by field name or
 * as an array in declaration order. One table of rows drives it: accepted inputs are compared with
 * the complete record they should give, refused ones with the exact error text. Nothing is
 * rendered and no device is needed.
 */
#include "effects/surface/broken_glass.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Expected record when no field is given. Rows that change a few fields patch this text through
// `with`, so a changed default is edited here once. Whole-number floats are spelled with a decimal
// point, as in 135.0, while counts and the seed are not.
const std::string glass_defaults =
    R"({"impactX":0.5,"impactY":0.5,"shardCount":70,"clusterRadius":0.6,"radialBias":0.8,"radialCount":6,)"
    R"("radialLength":1.8,"radialJaggedness":0.25,"radialJaggednessUnit":"%","crackThickness":0.16,)"
    R"("crackThicknessUnit":"%","thicknessFalloff":0.35,"minThickness":0.035,"minThicknessUnit":"%",)"
    R"("highlightColor":[255,255,255,255],"highlightIntensity":0.65,"shadowColor":[0,0,0,255],)"
    R"("shadowIntensity":0.35,"shadowWidth":0.06,"shadowWidthUnit":"%","shardDisplacement":0.7,)"
    R"("shardDisplacementUnit":"%","shardRotation":0.7,"shardRelief":0.22,"shardLightAngle":135.0,)"
    R"("shardSpecular":0.55,"crackTexture":0.3,"crackTextureFreq":0.04,"shardGap":0.0,"shardGapUnit":"%",)"
    R"("gapFill":"none","gapColor":[0,0,0,255],"seed":0})";

TEST(BrokenGlassParameters, ReadsAsGivenWithEveryDefault) {
  // The thirty-three fields in declaration order, each set away from its default.
  const std::string all =
      R"([1,2,3,4,5,6,7,8,"px",9,"px",10,11,"px",[1,1,1,1],12,[2,2,2,2],13,14,"px",15,"px",16,17,18,19,20,21,)"
      R"(22,"px","mirror",[3,3,3,3],23])";
  // Counts are read leniently: 99.5 rounds to 100 and -1 is held at 0, yet a boolean is refused.
  // An array may stop early, even at `[]`, and the remaining fields take their defaults. It may
  // not run over: dropping the closing bracket of `all` and appending `,0]` makes 34 elements for
  // 33 fields, and the error reports that length.
  run_rows<BrokenGlassParameters>({
      reads("{}", AllContexts, glass_defaults),
      reads("[]", AllContexts, glass_defaults),
      // The umbrella's member key is no field of this record.
      reads(R"({"effectType":"broken_glass"})", AllContexts, glass_defaults),
      reads(R"({"effectType":"broken_glass","shardCount":100,"radialLength":1.1,"shardDisplacement":1})", AllContexts,
            with(glass_defaults, {{"shardCount", "100"}, {"radialLength", "1.1"}, {"shardDisplacement", "1.0"}})),
      reads(all, AllContexts,
            R"({"impactX":1.0,"impactY":2.0,"shardCount":3,"clusterRadius":4.0,"radialBias":5.0,"radialCount":6,)"
            R"("radialLength":7.0,"radialJaggedness":8.0,"radialJaggednessUnit":"px","crackThickness":9.0,)"
            R"("crackThicknessUnit":"px","thicknessFalloff":10.0,"minThickness":11.0,"minThicknessUnit":"px",)"
            R"("highlightColor":[1,1,1,1],"highlightIntensity":12.0,"shadowColor":[2,2,2,2],)"
            R"("shadowIntensity":13.0,"shadowWidth":14.0,"shadowWidthUnit":"px","shardDisplacement":15.0,)"
            R"("shardDisplacementUnit":"px","shardRotation":16.0,"shardRelief":17.0,"shardLightAngle":18.0,)"
            R"("shardSpecular":19.0,"crackTexture":20.0,"crackTextureFreq":21.0,"shardGap":22.0,"shardGapUnit":"px",)"
            R"("gapFill":"mirror","gapColor":[3,3,3,3],"seed":23})"),
      reads(R"({"shardCount":99.5,"radialCount":-1})", AllContexts,
            with(glass_defaults, {{"shardCount", "100"}, {"radialCount", "0"}})),
      fails(R"({"radialCount":true})", FromTree, "expected numeric value"),
      fails(R"({"crackTexture":"noise"})", FromTree, "invalid type: string \"noise\", expected f32"),
      fails(R"({"gapFill":0})", FromTree, "invalid type: integer `0`, expected a string"),
      fails(all.substr(0, all.size() - 1) + ",0]", FromValue, "invalid length 34, expected fewer elements in array"),
      fails("null", FromTree, "invalid type: null, expected struct BrokenGlassParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
