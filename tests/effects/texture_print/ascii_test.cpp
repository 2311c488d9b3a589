/*
 * Pins how an ASCII texture record is read from JSON: each row gives an input, the reading
 * contexts it runs in, and either the full record expected or the exact error text. Successful
 * rows start from one complete default record and replace just the keys their input sets, so a
 * changed default breaks the rows that leave that key out.
 */
#include "effects/texture_print/ascii.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Key order matters: the array form fills these twelve keys by position. Numbers are held as
// floats, so an input of 5 is expected as 5.0.
const std::string ascii_defaults =
    R"({"cellSize":10.0,"cellSizeUnit":"px","cellGap":0.0,"cellGapUnit":"px","fontWeight":400.0,)"
    R"("charset":"standard","ramp":" .:-=+*#%@","colorMode":"mono","fgColor":[220,220,220,255],)"
    R"("bgColor":[12,12,12,255],"invert":false,"gamma":1.0})";

TEST(AsciiParameters, ReadsAsGivenWithEveryDefault) {
  // Reading from text adds a position to the error: column 20 is the closing quote of the colour
  // string. The last row has thirteen elements for twelve keys, so it fails on length.
  run_rows<AsciiParameters>({
      reads("{}", AllContexts, ascii_defaults),
      reads("[]", AllContexts, ascii_defaults),
      // The units default to pixels here; the ramp keeps its blanks and escapes.
      reads(R"([5,"%",1,"%",700,"blocks"," \u2591\"@"])", AllContexts,
            with(ascii_defaults, {{"cellSize", "5.0"},
                                  {"cellSizeUnit", R"("%")"},
                                  {"cellGap", "1.0"},
                                  {"cellGapUnit", R"("%")"},
                                  {"fontWeight", "700.0"},
                                  {"charset", R"("blocks")"},
                                  {"ramp", "\" \u2591\\\"@\""}})),
      reads(R"({"invert":true,"bgColor":[0,0,0,0]})", AllContexts,
            with(ascii_defaults, {{"bgColor", "[0,0,0,0]"}, {"invert", "true"}})),
      fails(R"({"fgColor":[220,220,220]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"bgColor":"#000000"})", FromTree, "invalid type: string \"#000000\", expected an array of length 4"),
      fails(R"({"bgColor":"#000000"})", FromText,
            "invalid type: string \"#000000\", expected an array of length 4 at line 1 column 20"),
      fails(R"({"ramp":["a"]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"([10,"px",0,"px",400,"standard"," .","mono",[1,1,1,1],[2,2,2,2],false,1,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
