/*
 * Checks that ShapeGridParameters reads alike from the object and array forms of JSON, fills
 * absent members with defaults and names the expected type when a value has the wrong one.
 */
#include "effects/shape_grid.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The other rows' inputs and expected texts are built from this one, so its key order must stay
// that of the array form, and its numbers must stay written as the record gives them back.
const std::string kDefaults =
    R"({"shapeSet":"crosses","shapeCellSize":1.8,"shapeCellSizeUnit":"%","shapeAngle":0.0,"shapeGap":0.06,)"
    R"("shapeDensity":1.35,"shapeRelief":0.0,"shapeLightAngle":135.0,"shapeColorMode":"source",)"
    R"("printInkColor":"#141414","printPaperColor":"#edf0f2"})";

TEST(ShapeGridParameters, ReadsAsGiven) {
  // Feeding the defaults back as an array ties key order to array order: eleven values pass, and
  // the appended 0 makes the refused twelfth. In the text error, the key and its colon end at
  // column 17, so the closing quote of "2" is column 20.
  run_rows<ShapeGridParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(as_array(kDefaults), AllContexts, kDefaults),
      reads(R"(["dots",12,"px"])", AllContexts,
            with(kDefaults, {{"shapeSet", R"("dots")"}, {"shapeCellSize", "12.0"}, {"shapeCellSizeUnit", R"("px")"}})),
      // Texts in other capitals are kept as given; a key in other capitals is ignored.
      reads(R"({"ShapeSet":"dots","shapeColorMode":"Mono","shapeGap":5})", AllContexts,
            with(kDefaults, {{"shapeGap", "5.0"}, {"shapeColorMode", R"("Mono")"}})),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 12, expected fewer elements in array"),
      fails(R"({"shapeCellSize":"2"})", FromTree, R"(invalid type: string "2", expected f32)"),
      fails(R"({"shapeCellSize":"2"})", FromText, R"(invalid type: string "2", expected f32 at line 1 column 20)"),
      fails(R"({"printInkColor":null})", FromTree, "invalid type: null, expected a string"),
      fails("\"dots\"", FromTree, R"(invalid type: string "dots", expected struct ShapeGridParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
