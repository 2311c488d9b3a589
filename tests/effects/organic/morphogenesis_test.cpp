/*
 * Compares what the MorphogenesisParameters reader makes of objects and arrays with the default
 * record or an exact error text. The default text serves as the expected output, as the base for
 * single changes and, turned into an array, as input, so one constant ties the key order to the
 * array order.
 */
#include "effects/organic/morphogenesis.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Seventeen fields. Seed is a whole number and is written without a fraction, unlike the f32
// fields around it.
const std::string kMorphogenesisDefaults =
    R"({"pattern":"labyrinth","spacing":6.5,"spacingUnit":"%","thickness":0.45,"bend":0.25,"detail":0.0,)"
    R"("stretch":0.0,"angle":0.0,"softness":0.0,"contourDensity":3.0,"sourceInfluence":0.0,"phase":0.0,"seed":7,)"
    R"("outputMode":"pattern","foregroundColor":"#FFFFFF","backgroundColor":"#000000","invert":false})";

// Reading the defaults as an array must give the same record, which would fail if a position took
// a value of another type. With one element appended the length is 18 and is refused. Seed rounds,
// so 0.4 becomes 0, and null is no number for it. The eight-digit colour is not shortened or
// checked at this stage, but a colour given as a list is refused.
TEST(MorphogenesisParameters, ReadsAsGiven) {
  run_rows<MorphogenesisParameters>({
      reads("{}", AllContexts, kMorphogenesisDefaults),
      reads("[]", AllContexts, kMorphogenesisDefaults),
      reads(as_array(kMorphogenesisDefaults), AllContexts, kMorphogenesisDefaults),
      reads(R"(["spots",20,"px"])", AllContexts,
            with(kMorphogenesisDefaults, {{"pattern", R"("spots")"}, {"spacing", "20.0"}, {"spacingUnit", R"("px")"}})),
      // Its colours are texts, kept as they stand.
      reads(R"({"foregroundColor":"#ff000080","outputMode":"duotone","angle":-90,"seed":0.4})", AllContexts,
            with(kMorphogenesisDefaults, {{"angle", "-90.0"},
                                          {"seed", "0"},
                                          {"outputMode", R"("duotone")"},
                                          {"foregroundColor", R"("#ff000080")"}})),
      fails(as_array(kMorphogenesisDefaults, "0"), FromValue, "invalid length 18, expected fewer elements in array"),
      fails(R"({"invert":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"invert":1})", FromText, "invalid type: integer `1`, expected a boolean at line 1 column 11"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"backgroundColor":[0,0,0,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails("\"labyrinth\"", FromTree, R"(invalid type: string "labyrinth", expected struct MorphogenesisParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
