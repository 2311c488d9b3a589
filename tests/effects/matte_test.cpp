/*
 * Feeds JSON texts to the MatteParameters reader and compares either the record written back or
 * the exact error text. Each row names the contexts it runs in, and an expected record is the
 * default text with single values swapped in. Objects are matched by key and arrays by position,
 * and both forms are held to the same defaults.
 */
#include "effects/matte.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Errors in these two contexts carry no position. The text reader adds one: for a null keyColor it
// is column 16, the last letter of null.
constexpr unsigned FromTree = FromValue | FromBuffered;

// Key order matters twice, as the order of writing and as the order of the array form. Numbers of
// f32 fields are written with a fraction, so a threshold of 0 is expected as 0.0.
const std::string kDefaults =
    R"({"effectType":"luma_key","source":"luminance","keyTarget":"shadows","threshold":0.1,"keyColor":"#00ff00",)"
    R"("distanceMode":"rgb","tolerance":0.25,"invert":false,"softness":0.0,"feather":0.0,"featherUnit":"%",)"
    R"("strength":1.0})";

// Keys are case-sensitive: Threshold is skipped as unknown and 1.5 from threshold stands. The
// record has twelve fields, so a thirteenth element is refused.
TEST(MatteParameters, Reads) {
  run_rows<MatteParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"effectType":"color_key"})", AllContexts, with(kDefaults, {{"effectType", R"("color_key")"}})),
      // Kept as given: the effect clamps the fractions and falls back on unknown texts.
      reads(R"({"threshold":1.5,"Threshold":0,"source":"r","featherUnit":"px","feather":-2})", AllContexts,
            with(kDefaults,
                 {{"source", R"("r")"}, {"threshold", "1.5"}, {"feather", "-2.0"}, {"featherUnit", R"("px")"}})),
      reads(R"({"threshold":0})", AllContexts, with(kDefaults, {{"threshold", "0.0"}})),
      reads(R"(["color_key","max","highlights",0.5])", AllContexts,
            with(kDefaults, {{"effectType", R"("color_key")"},
                             {"source", R"("max")"},
                             {"keyTarget", R"("highlights")"},
                             {"threshold", "0.5"}})),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"keyColor":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"keyColor":null})", FromText, "invalid type: null, expected a string at line 1 column 16"),
      fails(R"({"threshold":"0.1"})", FromTree, R"(invalid type: string "0.1", expected f32)"),
      fails(R"(["luma_key","luminance","shadows",0.1,"#00ff00","rgb",0.25,false,0,0,"%",1,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("3", FromTree, "invalid type: integer `3`, expected struct MatteParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
