// The shape effect's record and its list of shapes.
#include <gtest/gtest.h>

#include <string>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "effects/primitive/shape.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Because shapes comes first, text put in its place precedes the other keys. In one with call, a
// later change to a key that also occurs inside a shape could then hit the shape, since with
// searches the whole text and not just the top level.
const std::string kShapeDefaults =
    R"({"shapes":[],"antiAlias":true,"defaultKind":"rectangle","defaultColor":"#ffffff","defaultOpacity":1.0,)"
    R"("defaultFill":true,"defaultStrokeWidth":0.1,"defaultStrokeWidthUnit":"%","defaultPolygonSides":5})";

// The unknown key layers is skipped along with the values nested in it. A shape that gives three
// keys is still expected with all 23 fields, the rest coming from the defaults of Shape. In the
// array form the first element is the shape list, so [[]] is a record with no shapes, and ten
// values are one too many for nine fields. The polygon count rounds 6.5 to 7 and raises -1 to 0,
// but null is refused and does not stand for the default.
TEST(ShapeParameters, Reads) {
  run_rows<ShapeParameters>({
      reads("{}", AllContexts, kShapeDefaults),
      reads("[]", AllContexts, kShapeDefaults),
      reads("[[]]", AllContexts, kShapeDefaults),
      reads(R"({"shapes":[],"layers":[1,{"x":null}]})", AllContexts, kShapeDefaults),
      reads(
          R"({"shapes":[{"kind":"star","x":0.25,"xUnit":"px"}]})", AllContexts,
          with(kShapeDefaults,
               {{"shapes",
                 R"([{"id":"","kind":"star","x":0.25,"xUnit":"px","y":0.0,"yUnit":null,"width":0.2,"widthUnit":null,)"
                 R"("height":0.2,"heightUnit":null,"anchorX":0.5,"anchorY":0.5,"rotation":0.0,"color":"#ffffff",)"
                 R"("opacity":1.0,"fill":true,"strokeWidth":0.1,"strokeWidthUnit":"%","feather":0.0,"featherUnit":"%",)"
                 R"("polygonSides":5,"starPoints":5,"starInnerRatio":0.5}])"}})),
      reads(R"({"defaultPolygonSides":6.5,"antiAlias":false})", AllContexts,
            with(kShapeDefaults, {{"antiAlias", "false"}, {"defaultPolygonSides", "7"}})),
      reads(R"({"defaultPolygonSides":-1})", AllContexts, with(kShapeDefaults, {{"defaultPolygonSides", "0"}})),
      // A fault in any shape fails the whole record with the shape's own text.
      fails(R"({"shapes":[{"kind":"ellipse"},{"polygonSides":"6"}]})", FromValue, "expected numeric value"),
      fails(R"({"shapes":[{"fill":1}]})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"shapes":null})", FromValue, "invalid type: null, expected a sequence"),
      fails(R"({"shapes":[7]})", FromValue, "invalid type: integer `7`, expected struct Shape"),
      fails(R"({"antiAlias":0})", FromValue, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"defaultOpacity":"1"})", FromValue, R"(invalid type: string "1", expected f32)"),
      fails(R"({"defaultPolygonSides":null})", FromValue, "expected numeric value"),
      fails(R"([[],true,"rectangle","#ffffff",1,true,0.1,"%",5,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct ShapeParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
