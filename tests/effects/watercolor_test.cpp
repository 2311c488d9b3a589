/*
 * Checks how the watercolor record is read from JSON, covering defaults, array order, rounding of
 * the step count and the order in which faults are found. Each row gives an input and either the
 * resulting record, built from the defaults text, or the expected message.
 */
#include "effects/watercolor.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Eleven fields in array order; the unit text comes fourth, which decides how the all-number
// arrays below fail.
const std::string watercolor_defaults =
    R"({"watercolorPower":0.55,"watercolorSteps":7,"watercolorBleed":0.8,"watercolorBleedUnit":"%",)"
    R"("watercolorEdgeStrength":0.35,"watercolorBrightness":0.08,"watercolorPaperGrain":0.32,)"
    R"("watercolorGranulation":0.38,"watercolorPigmentPooling":0.28,"watercolorWetEdge":0.42,"watercolorBloom":0.24})";

TEST(WatercolorParameters, ReadsAsGivenWithEveryDefault) {
  // The step count is a whole number rounded from the input, so 3.5 gives 4, and an explicit 0
  // stays 0 instead of falling back to 7. The length error appears only once the eleven fields
  // have been read, so its row needs "%" in fourth place. In the text context the 4 sits at column
  // 8, after the bracket, three digits and three commas.
  run_rows<WatercolorParameters>({
      reads("{}", AllContexts, watercolor_defaults),
      reads("[]", AllContexts, watercolor_defaults),
      // The filter umbrella leaves its member key in the parameters; a key cased otherwise is not a field.
      reads(R"({"effectType":"watercolor","WatercolorPower":2})", AllContexts, watercolor_defaults),
      reads("[1,2]", AllContexts, with(watercolor_defaults, {{"watercolorPower", "1.0"}, {"watercolorSteps", "2"}})),
      reads(R"({"watercolorSteps":3.5,"watercolorBleedUnit":"px","watercolorBleed":4})", AllContexts,
            with(watercolor_defaults,
                 {{"watercolorSteps", "4"}, {"watercolorBleed", "4.0"}, {"watercolorBleedUnit", R"("px")"}})),
      reads(R"({"watercolorSteps":0})", AllContexts, with(watercolor_defaults, {{"watercolorSteps", "0"}})),
      fails(R"({"watercolorSteps":"4"})", FromTree, "expected numeric value"),
      // Twelve numbers fail on the fourth, the unit text, before the length is looked at.
      fails("[1,2,3,4,5,6,7,8,9,10,11,12]", FromTree, "invalid type: integer `4`, expected a string"),
      fails("[1,2,3,4,5,6,7,8,9,10,11,12]", FromText,
            "invalid type: integer `4`, expected a string at line 1 column 8"),
      fails(R"([1,2,3,"%",5,6,7,8,9,10,11,12])", FromValue, "invalid length 12, expected fewer elements in array"),
      fails(R"("watercolor")", FromTree, "invalid type: string \"watercolor\", expected struct WatercolorParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
