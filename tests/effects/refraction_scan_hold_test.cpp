// The refraction, broken scan, mirror tile and sample-and-hold records.
#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "effects/data_corruption/broken_scan.hpp"
#include "effects/data_corruption/sample_hold.hpp"
#include "effects/distortion/mirror_tile.hpp"
#include "effects/distortion/refraction.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// An array fills the fields by position and may stop early: [20,"px"] sets lineSpacing and
// lineSpacingUnit and leaves the other four at their defaults. Seven elements for the six fields
// are refused, even though the extra one is a valid number.
TEST(RefractionParameters, Reads) {
  const std::string defaults =
      R"({"lineSpacing":11.0,"lineSpacingUnit":"%","refractionStrength":0.42,"lineDirection":0.0,"lineOffset":0.0,)"
      R"("scanDirection":0.0})";
  run_rows<RefractionParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([20,"px"])", AllContexts, with(defaults, {{"lineSpacing", "20.0"}, {"lineSpacingUnit", R"("px")"}})),
      fails(R"({"scanDirection":"vertical"})", FromValue, R"(invalid type: string "vertical", expected f32)"),
      fails(R"([11,"%",0.42,0,0,0,0])", FromValue, "invalid length 7, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct RefractionParameters"),
  });
}

// The seed takes a number of another form and makes it whole: 12.5 becomes 13, and -1 becomes 0,
// which equals the default and so is absent from that row's edits. Null does not count as a
// missing value here and fails.
TEST(BrokenScanParameters, Reads) {
  const std::string defaults =
      R"({"scanBandSize":4.0,"scanBandSizeUnit":"%","intensity":0.5,"shear":0.4,"scanMode":"mix","syncSeams":0.3,)"
      R"("seed":0})";
  // scanMode is kept as the text it was given, so "MIX" is written back in capitals and is not
  // folded to "mix"; a number in its place fails.
  run_rows<BrokenScanParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"seed":12.5})", AllContexts, with(defaults, {{"seed", "13"}})),
      reads(R"({"seed":-1,"scanMode":"MIX"})", AllContexts, with(defaults, {{"scanMode", R"("MIX")"}})),
      fails(R"({"seed":null})", FromValue, "expected numeric value"),
      fails(R"({"scanMode":1})", FromValue, "invalid type: integer `1`, expected a string"),
      fails(R"([4,"%",0.5,0.4,"mix",0.3,0,0])", FromValue, "invalid length 8, expected fewer elements in array"),
  });
}

// A key that names no field is skipped without a check of its value, so "radius":true passes and
// "OffsetX":3 leaves offsetX at 0.0. Reading from text adds the position to the same error: column
// 4 is the last letter of null.
TEST(MirrorTileParameters, Reads) {
  const std::string defaults = R"({"mirrorMode":"horizontal","offsetX":0.0,"offsetY":0.0})";
  run_rows<MirrorTileParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      // A mode the effect does not know is kept; a key in another case is another key.
      reads(R"({"mirrorMode":"spiral","OffsetX":3,"radius":true})", AllContexts,
            with(defaults, {{"mirrorMode", R"("spiral")"}})),
      fails(R"({"mirrorMode":1})", FromValue, "invalid type: integer `1`, expected a string"),
      fails(R"(["horizontal",0,0,0])", FromValue, "invalid length 4, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct MirrorTileParameters"),
      fails("null", FromText, "invalid type: null, expected struct MirrorTileParameters at line 1 column 4"),
  });
}

// Fields are not checked against each other: holdLumaMin 0.9 above holdLumaMax 0.1 reads as given,
// neither swapped nor refused. The last row has 13 elements for 12 fields.
TEST(SampleHoldParameters, ReadsEachFieldOnItsOwn) {
  const std::string defaults =
      R"({"holdAngle":0.0,"holdRate":0.82,"holdThreshold":0.45,"maxHold":14.0,"maxHoldUnit":"%","holdLumaMin":0.0,)"
      R"("holdLumaMax":1.0,"holdDecay":0.0,"holdWarmth":0.0,"holdHeadGain":0.0,"holdLengthByLuma":0.0,"seed":0})";
  run_rows<SampleHoldParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"holdLumaMin":0.9,"holdLumaMax":0.1,"maxHoldUnit":"px"})", AllContexts,
            with(defaults, {{"maxHoldUnit", R"("px")"}, {"holdLumaMin", "0.9"}, {"holdLumaMax", "0.1"}})),
      fails(R"({"holdLengthByLuma":true})", FromValue, "invalid type: boolean `true`, expected f32"),
      fails(R"([0,0.82,0.45,14,"%",0,1,0,0,0,0,0,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
