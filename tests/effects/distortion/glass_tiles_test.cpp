/*
 * Reads the glass tiles record from JSON objects and positional arrays, comparing each outcome
 * with the defaults plus the row's changes, or with an exact error message. The rows lean on one
 * defaults text, so a changed default shows up in each successful read. Colours and the seed get
 * the closest look, since their rules differ from those of the plain numbers.
 */
#include "effects/distortion/glass_tiles.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The full record as it is expected back from empty input, with whole floats written as 5.0 but
// colour bytes and the seed as integers. A new or changed default has to be entered here, and a
// new field also shifts the length in the last row.
const std::string kGlassTilesDefaults =
    R"({"tileWidth":5.0,"tileWidthUnit":"%","tileHeight":5.0,"tileHeightUnit":"%","offsetX":0.0,"offsetY":0.0,)"
    R"("displacement":0.8,"displacementUnit":"%","rotationJitter":4.0,"gap":0.0,"gapUnit":"%","gapColor":[0,0,0,0],)"
    R"("bevelWidth":0.35,"bevelWidthUnit":"%","bevelStrength":0.45,"bevelColor":[255,255,255,255],)"
    R"("tileLightAngle":135.0,"tileSpecular":0.35,"dispersion":0.18,"seed":0})";

// Colours are strict: exactly four integers from 0 to 255, so 10.0 fails although its value is
// whole. The seed is lenient with numbers: 2.5 becomes 3 and -1 becomes 0, which is why that row
// expects the plain defaults; an array is still refused.
TEST(GlassTilesParameters, Reads) {
  // Keys match by exact case, so "TileWidth" is ignored along with its wrongly typed text. Reading
  // from text adds a position to the message: column 22 is the bracket that closes the
  // three-element colour. The last row gives 21 elements to a record of 20 fields.
  run_rows<GlassTilesParameters>({
      reads("{}", AllContexts, kGlassTilesDefaults),
      reads("[]", AllContexts, kGlassTilesDefaults),
      reads(R"({"effectType":"glass_tiles","TileWidth":"x"})", AllContexts, kGlassTilesDefaults),
      // Eleven elements stop just before the gap colour.
      reads(R"([8,"px",9,"percent",1,2,3,"px",5,6,"mm"])", AllContexts,
            with(kGlassTilesDefaults, {{"tileWidth", "8.0"},
                                       {"tileWidthUnit", R"("px")"},
                                       {"tileHeight", "9.0"},
                                       {"tileHeightUnit", R"("percent")"},
                                       {"offsetX", "1.0"},
                                       {"offsetY", "2.0"},
                                       {"displacement", "3.0"},
                                       {"displacementUnit", R"("px")"},
                                       {"rotationJitter", "5.0"},
                                       {"gap", "6.0"},
                                       {"gapUnit", R"("mm")"}})),
      reads(R"({"gapColor":[10,20,30,255],"seed":2.5})", AllContexts,
            with(kGlassTilesDefaults, {{"gapColor", "[10,20,30,255]"}, {"seed", "3"}})),
      reads(R"({"seed":-1})", AllContexts, kGlassTilesDefaults),
      fails(R"({"tileWidth":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"gapColor":[10,20,30]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"gapColor":[10,20,30]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 22"),
      fails(R"({"gapColor":[10,20,30,256]})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"gapColor":[10.0,20,30,255]})", FromTree, "invalid type: floating point `10.0`, expected u8"),
      fails(R"({"gapColor":[-1,0,0,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      // Each element is judged before the length.
      fails(R"({"bevelColor":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"bevelColor":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"bevelColor":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"bevelColor":"#ffffff"})", FromTree,
            R"(invalid type: string "#ffffff", expected an array of length 4)"),
      fails(R"({"gapColor":null})", FromTree, "invalid type: null, expected an array of length 4"),
      fails(R"({"seed":[1]})", FromTree, "expected numeric value"),
      fails("[5,\"%\",5,\"%\",0,0,0.8,\"%\",4,0,\"%\",[0,0,0,0],0.35,\"%\",0.45,[255,255,255,255],135,0.35,0.18,0,0]",
            FromValue, "invalid length 21, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
