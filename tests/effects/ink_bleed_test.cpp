/*
 * Checks how the ink bleed parameters are read from JSON, first as a bare record across the read
 * contexts and then through the effect's own row in the texture group. The record rows compare the
 * complete output or the exact message; the row test shows the prefix that callers see in front of
 * that same message.
 */
#include "effects/ink_bleed.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Full expected output for an empty input; with() swaps single fields, so each row shows just what
// its input changed.
const std::string kDefaults =
    R"({"angle":270.0,"amount":1.5,"amountUnit":"%","strength":0.8,"inkThreshold":0.35,"contrast":1.5,)"
    R"("softness":0.5,"bleedWobble":0.18,"edgeOnly":0.0,"paperAbsorbency":0.35,"iterations":16,)"
    R"("useInkColor":false,"inkColor":[12,12,14,255]})";

// A short array fills fields in declaration order and leaves the rest at their defaults.
// Iterations go through a numeric conversion: 2.5 becomes 3 and -1 becomes 0, while null is an
// error, not the default of 16.
TEST(InkBleedParameters, ReadsAsGiven) {
  // In the text row, column 23 is the closing bracket of the colour, where the fourth component
  // turns out to be absent.
  run_rows<InkBleedParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads("[90]", AllContexts, with(kDefaults, {{"angle", "90.0"}})),
      reads(R"([90,3,"px"])", AllContexts,
            with(kDefaults, {{"angle", "90.0"}, {"amount", "3.0"}, {"amountUnit", R"("px")"}})),
      // `edgeOnly` is a number, not a flag; the iterations are rounded and clamped.
      reads(R"({"edgeOnly":1,"iterations":2.5,"useInkColor":true,"inkColor":[200,30,30,255]})", AllContexts,
            with(kDefaults,
                 {{"edgeOnly", "1.0"}, {"iterations", "3"}, {"useInkColor", "true"}, {"inkColor", "[200,30,30,255]"}})),
      reads(R"({"iterations":-1})", AllContexts, with(kDefaults, {{"iterations", "0"}})),
      fails(R"({"edgeOnly":true})", FromValue | FromBuffered, "invalid type: boolean `true`, expected f32"),
      fails(R"({"useInkColor":1})", FromValue | FromBuffered, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"iterations":null})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"inkColor":[200,30,30]})", FromValue | FromBuffered, "invalid length 3, expected an array of length 4"),
      fails(R"({"inkColor":[200,30,30]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 23"),
      fails(R"([270.0,1.5,"%",0.8,0.35,1.5,0.5,0.18,0.0,0.35,16,false,[12,12,14,255],0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
  });
}

// The wrapped message must keep the reader's own words after the prefix, so a reworded reader
// error breaks this test as well as the rows above.
TEST(InkBleedParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("texture", "ink_bleed", R"({"effectType":"ink_bleed","useInkColor":null})"),
            "Invalid ink bleed parameters: invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace qv::effects
