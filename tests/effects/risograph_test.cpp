/*
 * Reads the risograph parameters from JSON in two ways: through the record reader, in the contexts
 * each row names, and through the effect's registry row. The first compares the record written
 * back with kDefaults as edited by with(), or the error text. The second compares the error alone,
 * which shows that the row reaches a reader of this record and names the effect in its message.
 */
#include "effects/risograph.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Thirty fields, in the order the array form fills them; the last row below passes 31 elements and
// is refused.
const std::string kDefaults =
    R"({"colorCount":2,"misregistration":0.3,"misregistrationUnit":"%","misregistrationDirection":"random",)"
    R"("halftone":true,"dotSize":0.4,"dotSizeUnit":"%","risoInk1Angle":15.0,"risoInk2Angle":75.0,)"
    R"("risoInk3Angle":0.0,"risoInk4Angle":45.0,"paperGrain":0.4,"saturation":1.1,"risoInkDensity":0.92,)"
    R"("risoInkSpread":0.16,"risoInkTexture":0.12,"palette":"risoInkBlackPink","stops":[],)"
    R"("paperColor":"#ffffff","registrationChaos":0.0,"registrationSeed":0,"registrationPhase":0.0,)"
    R"("printBlackGeneration":0.72,"printInkLimit":0.72,"printPlateCurve":0.46,"printTrapping":0.1,)"
    R"("printOverprint":0.72,"printPaperAbsorption":0.24,"printRegistrationDrift":0.16,"printSeed":0})";

// colorCount 3.6 becomes 4 and printSeed 2.5 becomes 3, while registrationSeed -1 becomes 0, the
// default, and so is not among the edits. A stop given without an alpha is written back with a
// null one. In text, column 17 is the closing quote of "yes".
TEST(RisographParameters, ReadsAsGiven) {
  run_rows<RisographParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"([4,1,"px","left",false])", AllContexts,
            with(kDefaults, {{"colorCount", "4"},
                             {"misregistration", "1.0"},
                             {"misregistrationUnit", R"("px")"},
                             {"misregistrationDirection", R"("left")"},
                             {"halftone", "false"}})),
      // The three whole numbers are lenient; texts are kept whatever they name.
      reads(R"({"colorCount":3.6,"registrationSeed":-1,"printSeed":2.5,"risoInk2Angle":30,"palette":"none",)"
            R"("dotSizeUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"colorCount", "4"},
                             {"dotSizeUnit", R"("percent")"},
                             {"risoInk2Angle", "30.0"},
                             {"palette", R"("none")"},
                             {"printSeed", "3"}})),
      reads(R"({"stops":[{"position":0.5,"color":"#ff00aa","interp":"linear"}]})", AllContexts,
            with(kDefaults, {{"stops", R"([{"position":0.5,"color":"#ff00aa","alpha":null,"interp":"linear"}])"}})),
      fails(R"({"colorCount":"2"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"halftone":0})", FromValue | FromBuffered, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"halftone":"yes"})", FromText, "invalid type: string \"yes\", expected a boolean at line 1 column 17"),
      fails(R"({"stops":[{"position":0,"color":1}]})", FromValue | FromBuffered,
            "invalid type: integer `1`, expected a string"),
      fails(R"([2,0.3,"%","random",true,0.4,"%",15.0,75.0,0.0,45.0,0.4,1.1,0.92,0.16,0.12,"risoInkBlackPink",[],)"
            R"("#ffffff",0.0,0,0.0,0.72,0.72,0.46,0.1,0.72,0.24,0.16,0,0])",
            FromValue, "invalid length 31, expected fewer elements in array"),
  });
}

// The key effectType is no field of this record and is skipped, so the error is about halftone. A
// null there does not fall back to the default true.
TEST(RisographParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("texture", "risograph", R"({"effectType":"risograph","halftone":null})"),
            "Invalid risograph parameters: invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace qv::effects
