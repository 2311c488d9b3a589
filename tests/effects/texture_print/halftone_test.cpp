/*
 * Checks the reading of HalftoneParameters from JSON, with rows that pair an input and a reading
 * context with the whole expected record or an exact error. Accepted inputs are measured against
 * one default record with only the named fields replaced, which also proves that the other fields
 * stay untouched.
 */
#include "effects/texture_print/halftone.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Thirty fields in positional order, since `as_array` turns this same text into the array input.
// Reordering them here without the reader doing the same would break that row.
const std::string kHalftoneDefaults =
    R"({"pattern":"dot","angle":45.0,"dotSize":0.8,"dotSizeUnit":"%","threshold":0.5,"printColorMode":"mono",)"
    R"("printInkColor":"#000000","printPaperColor":"#ffffff","registrationMarks":false,"cyanAngle":15.0,)"
    R"("magentaAngle":75.0,"yellowAngle":0.0,"blackAngle":45.0,"cyanOffsetX":0.0,"cyanOffsetY":0.0,)"
    R"("magentaOffsetX":0.0,"magentaOffsetY":0.0,"yellowOffsetX":0.0,"yellowOffsetY":0.0,"blackOffsetX":0.0,)"
    R"("blackOffsetY":0.0,"dotGain":0.18,"printBlackGeneration":0.72,"printInkLimit":0.72,"printPlateCurve":0.46,)"
    R"("printTrapping":0.1,"printOverprint":0.72,"printPaperAbsorption":0.24,"printRegistrationDrift":0.16,)"
    R"("printSeed":0})";

// A partial array fills fields from the front, while an object may name any of them, such as
// `magentaOffsetY` alone.
TEST(HalftoneParameters, ReadsAsGiven) {
  // `printSeed` -3 clamps to 0, which is already the default, so that row's patch lists only the
  // offset; 7.5 rounds to 8. Booleans are not converted either way: 0 is refused for
  // `registrationMarks` and true for `printSeed`. A colour must be a string, not a channel array.
  // The thirty defaults plus one extra element give length 31. In the text row, column 22 is where
  // the offending 0 stands.
  run_rows<HalftoneParameters>({
      reads("{}", AllContexts, kHalftoneDefaults),
      reads("[]", AllContexts, kHalftoneDefaults),
      reads(as_array(kHalftoneDefaults), AllContexts, kHalftoneDefaults),
      // Nine elements reach `registrationMarks`; the plates and the print settings keep theirs.
      reads(R"(["line",30,2,"px",0.25,"cmyk","#111111","#eeeeee",true])", AllContexts,
            with(kHalftoneDefaults, {{"pattern", R"("line")"},
                                     {"angle", "30.0"},
                                     {"dotSize", "2.0"},
                                     {"dotSizeUnit", R"("px")"},
                                     {"threshold", "0.25"},
                                     {"printColorMode", R"("cmyk")"},
                                     {"printInkColor", R"("#111111")"},
                                     {"printPaperColor", R"("#eeeeee")"},
                                     {"registrationMarks", "true"}})),
      reads(R"({"printSeed":-3,"magentaOffsetY":-1.5})", AllContexts,
            with(kHalftoneDefaults, {{"magentaOffsetY", "-1.5"}})),
      reads(R"({"printSeed":7.5})", AllContexts, with(kHalftoneDefaults, {{"printSeed", "8"}})),
      fails(as_array(kHalftoneDefaults, "0"), FromValue, "invalid length 31, expected fewer elements in array"),
      fails(R"({"registrationMarks":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"registrationMarks":0})", FromText,
            "invalid type: integer `0`, expected a boolean at line 1 column 22"),
      fails(R"({"printInkColor":[0,0,0,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"({"printSeed":true})", FromTree, "expected numeric value"),
      fails("7", FromTree, "invalid type: integer `7`, expected struct HalftoneParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
