/*
 * Checks how one Shape is read from JSON objects and arrays, using one compact defaults text as
 * the yardstick. Accepted input is compared with those defaults after with has swapped in the
 * named values, and rejected input with an exact error text, which ends in a line and column for
 * the row read from text.
 */
#include "effects/primitive/shape_list.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Key order matters: as_array drops the keys and emits the values in this order. Spaces would
// break with, which looks for a key directly after a brace or comma.
const std::string kShapeListDefaults =
    R"({"id":"","kind":"rectangle","x":0.0,"xUnit":null,"y":0.0,"yUnit":null,"width":0.2,"widthUnit":null,)"
    R"("height":0.2,"heightUnit":null,"anchorX":0.5,"anchorY":0.5,"rotation":0.0,"color":"#ffffff","opacity":1.0,)"
    R"("fill":true,"strokeWidth":0.1,"strokeWidthUnit":"%","feather":0.0,"featherUnit":"%","polygonSides":5,)"
    R"("starPoints":5,"starInnerRatio":0.5})";

// Arrays fill fields by position, so two values set id and kind, and one value beyond the 23
// fields gives the refused length 24. Counts round and clamp: 4.5 becomes 5, -3 becomes 0 and 1e12
// becomes 4294967295, the 32-bit unsigned maximum.
TEST(Shape, ReadsAsGiven) {
  run_rows<Shape>({
      reads("{}", AllContexts, kShapeListDefaults),
      reads("[]", AllContexts, kShapeListDefaults),
      reads(as_array(kShapeListDefaults), AllContexts, kShapeListDefaults),
      reads(R"(["s1","hexagon"])", AllContexts,
            with(kShapeListDefaults, {{"id", R"("s1")"}, {"kind", R"("hexagon")"}})),
      // No unit is a meaning of its own (a fraction of the side), apart from every text, the
      // empty one included; null is the same as leaving the key out.
      reads(R"({"xUnit":null,"yUnit":"","widthUnit":"%","heightUnit":"px","radius":3})", AllContexts,
            with(kShapeListDefaults, {{"yUnit", R"("")"}, {"widthUnit", R"("%")"}, {"heightUnit", R"("px")"}})),
      reads(R"({"polygonSides":4.5,"starPoints":-3})", AllContexts,
            with(kShapeListDefaults, {{"polygonSides", "5"}, {"starPoints", "0"}})),
      reads(R"({"polygonSides":1e12})", AllContexts, with(kShapeListDefaults, {{"polygonSides", "4294967295"}})),
      fails(as_array(kShapeListDefaults, "0"), FromValue, "invalid length 24, expected fewer elements in array"),
      fails(R"({"id":7})", FromTree, "invalid type: integer `7`, expected a string"),
      fails(R"({"xUnit":3})", FromTree, "invalid type: integer `3`, expected a string"),
      fails(R"({"featherUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"fill":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"polygonSides":"5"})", FromTree, "expected numeric value"),
      fails(R"([0])", FromText, "invalid type: integer `0`, expected a string at line 1 column 2"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct Shape"),
  });
}

}  // namespace
}  // namespace qv::effects
