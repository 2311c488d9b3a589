/*
 * Checks how a stipple record is read from JSON as an object or as an array, and which errors
 * refused input gives. The accepted rows state the whole record expected, built from one default
 * text with a few fields replaced.
 */
#include "effects/texture_print/stipple.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The field order matters: as_array turns this text into the positional form, so the 19 values
// must stand in the record's own order. One more element gives the "invalid length 20" row below.
const std::string kStippleDefaults =
    R"({"distribution":"blue_noise","spacing":1.2,"spacingUnit":"%","jitter":0.72,"dotScale":1.1,"dotShape":"circle",)"
    R"("dotRotation":0.0,"dotRandomRotation":0.0,"sizeVariance":0.34,"density":0.9,"minDotScale":0.08,)"
    R"("edgeEmphasis":0.35,"dotRoughness":0.18,"paperGrain":0.08,"gamma":1.0,"seed":0,"printColorMode":"mono",)"
    R"("printInkColor":"#101010","printPaperColor":"#ffffff"})";

TEST(StippleParameters, ReadsAsGiven) {
  // The seed is rounded and held at zero from below: 7.5 reads as 8 and -4 as 0. In the text row
  // the reported column 12 is the closing brace, just past the value.
  run_rows<StippleParameters>({
      reads("{}", AllContexts, kStippleDefaults),
      reads("[]", AllContexts, kStippleDefaults),
      reads(as_array(kStippleDefaults), AllContexts, kStippleDefaults),
      // Units and shapes are free texts; a key in other capitals is no key of the record.
      reads(R"({"spacing":3,"spacingUnit":"px","dotShape":"Square","Seed":9,"seed":7.5})", AllContexts,
            with(kStippleDefaults,
                 {{"spacing", "3.0"}, {"spacingUnit", R"("px")"}, {"dotShape", R"("Square")"}, {"seed", "8"}})),
      reads(R"({"spacingUnit":"em","seed":-4})", AllContexts, with(kStippleDefaults, {{"spacingUnit", R"("em")"}})),
      fails(as_array(kStippleDefaults, "0"), FromValue, "invalid length 20, expected fewer elements in array"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"seed":"1"})", FromText, "expected numeric value at line 1 column 12"),
      fails(R"({"printInkColor":[0,0,0,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"({"jitter":"0.5"})", FromTree, R"(invalid type: string "0.5", expected f32)"),
      fails("\"dots\"", FromTree, R"(invalid type: string "dots", expected struct StippleParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
