/*
 * Checks how JSON input becomes a BrushParameters record, without painting anything. Rows expect
 * either a complete record, built from the default text with a few values replaced, or an exact
 * error message. Colours, modes and units are kept as written, so an odd name is no error at this
 * stage.
 */
#include "effects/brush.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Eight fields in the order a positional array fills them; [[],4,"px"] therefore sets strokes,
// defaultSize and defaultSizeUnit and leaves the other five at these values.
const std::string brush_defaults =
    R"({"strokes":[],"defaultSize":8.0,"defaultSizeUnit":"%","defaultHardness":0.7,"defaultColor":"#ffffff",)"
    R"("defaultOpacity":1.0,"defaultShape":"round","defaultMode":"normal"})";

TEST(BrushParameters, ReadsAsGivenWithEveryDefault) {
  // Missing stroke fields are filled as well, so y becomes 0.0 and opacity 1.0. The nine-element
  // array fails for being one longer than the record.
  run_rows<BrushParameters>({
      reads("{}", AllContexts, brush_defaults),
      reads("[]", AllContexts, brush_defaults),
      reads(R"([[],4,"px"])", AllContexts,
            with(brush_defaults, {{"defaultSize", "4.0"}, {"defaultSizeUnit", R"("px")"}})),
      // The colour stays a text for the effect to parse.
      reads(R"({"defaultColor":"red","defaultMode":"dodge"})", AllContexts,
            with(brush_defaults, {{"defaultColor", R"("red")"}, {"defaultMode", R"("dodge")"}})),
      reads(R"({"strokes":[{"strokeId":"s1","x":0.25,"sizeUnit":"px"}]})", AllContexts,
            with(brush_defaults, {{"strokes", R"([{"strokeId":"s1","x":0.25,"y":0.0,"size":8.0,"sizeUnit":"px",)"
                                              R"("hardness":0.7,"color":"#ffffff","opacity":1.0,"angle":0.0,)"
                                              R"("shape":"round","mode":"normal"}])"}})),
      fails(R"({"strokes":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"strokes":[{},{"y":"a"}]})", FromTree, "invalid type: string \"a\", expected f32"),
      fails(R"({"defaultColor":[0,0,0,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"([[],8,"%",0.7,"#ffffff",1,"round","normal",0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct BrushParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
