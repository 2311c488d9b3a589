/*
 * Feeds JSON rows for the paper rip parameters to the shared row runner, which checks each against
 * the record it should read as or the error text it should give. One compact text of the defaults
 * is the base of the rows that succeed: each states only the fields it changes, and the same text
 * turned into an array is the input for the positional form.
 */
#include "effects/paper_rip.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Holds all 21 fields in the order the array form takes them. Rows also use it as array input, so
// a field out of order would land in the wrong slot. A new field also moves the length 22 (21
// values and one extra) of the too-long row.
const std::string kDefaults =
    R"({"position":0.5,"angle":0.0,"jaggedness":1.8,"jaggednessUnit":"%","frequency":0.012,"microJitter":0.3,)"
    R"("microJitterUnit":"%","fiberWidth":0.8,"fiberWidthUnit":"%","fiberDensity":0.85,"fiberFreq":0.35,)"
    R"("fiberColor":[248,245,235,255],"edgeDarkenStrength":0.25,"edgeDarkenWidth":0.3,"edgeDarkenWidthUnit":"%",)"
    R"("foldRelief":0.35,"foldLightAngle":135.0,"foldSpecular":0.18,"backingColor":[0,0,0,0],"keepSide":"above",)"
    R"("seed":0})";

// The seed is rounded and held at zero from below: 41.5 reads as 42 and -7 as 0. In
// `[0.5,0,1.8,7]` the 7 falls in the fourth slot, jaggednessUnit, which wants a string.
TEST(PaperRipParameters, ReadsAsGiven) {
  run_rows<PaperRipParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(as_array(kDefaults), AllContexts, kDefaults),
      reads(R"({"position":2,"keepSide":"left","seed":41.5,"backingColor":[10,20,30,40],"fiberWidthUnit":"px"})",
            AllContexts,
            with(kDefaults, {{"position", "2.0"},
                             {"fiberWidthUnit", R"("px")"},
                             {"backingColor", "[10,20,30,40]"},
                             {"keepSide", R"("left")"},
                             {"seed", "42"}})),
      reads(R"({"seed":-7})", AllContexts, kDefaults),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 22, expected fewer elements in array"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      // Colours: four integers 0..255, each element checked before the length.
      fails(R"({"fiberColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"fiberColor":[255,0,0]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 23"),
      fails(R"({"fiberColor":[255,0,0,300]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"fiberColor":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"backingColor":[0,0,-1,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"backingColor":[0,2.0,0,0]})", FromTree, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"backingColor":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"backingColor":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"backingColor":"#000000"})", FromTree,
            R"(invalid type: string "#000000", expected an array of length 4)"),
      fails(R"([0.5,0,1.8,7])", FromTree, "invalid type: integer `7`, expected a string"),
      fails("[[]]", FromTree, "invalid type: sequence, expected f32"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct PaperRipParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
