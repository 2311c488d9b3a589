/*
 * Checks how SelectParameters reads from JSON, first as a whole record and then through its nested
 * regions. Each row pairs an input with either the full record text it must give or the exact
 * error, and run_rows takes it through the contexts the row names. Expected records are the
 * default text with the changed members swapped in, so a row also pins the members its input
 * leaves out.
 */
#include "effects/select.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The key order is also the order of the array form: ["magic_wand",10,false] fills effectType,
// tolerance and contiguous, and the later members keep these values.
const std::string select_defaults =
    R"({"effectType":"magic_wand","tolerance":32,"contiguous":true,"mode":"cutout","feather":0,"fillColor":"#ff0000",)"
    R"("antiAlias":true,"magnetRadius":10.0,"edgeSensitivity":0.5,"invert":false,"regions":[],"previewActive":false})";

TEST(SelectParameters, ReadsAsGivenWithEveryDefault) {
  // Rounding and the floor at zero belong to the whole-number members: 12.6 gives 13 and feather
  // -5 gives 0, while the fractional edgeSensitivity keeps -1.0. The record has twelve members, so
  // an array of 13 is refused.
  run_rows<SelectParameters>({
      reads("{}", AllContexts, select_defaults),
      reads("[]", AllContexts, select_defaults),
      reads(R"(["magic_wand",10,false])", AllContexts,
            with(select_defaults, {{"tolerance", "10"}, {"contiguous", "false"}})),
      // Lenient whole numbers; a future option is read past.
      reads(R"({"tolerance":12.6,"feather":-5,"futureOption":{"a":1}})", AllContexts,
            with(select_defaults, {{"tolerance", "13"}, {"feather", "0"}})),
      reads(R"({"effectType":"magnetic_polygon","magnetRadius":3,"edgeSensitivity":-1})", AllContexts,
            with(select_defaults,
                 {{"effectType", R"("magnetic_polygon")"}, {"magnetRadius", "3.0"}, {"edgeSensitivity", "-1.0"}})),
      fails(R"({"tolerance":"12"})", FromTree, "expected numeric value"),
      fails(R"({"magnetRadius":"x"})", FromTree, "invalid type: string \"x\", expected f64"),
      fails(R"({"previewActive":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"(["magic_wand",32,true,"cutout",0,"#ff0000",true,10,0.5,false,[],false,0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("0", FromTree, "invalid type: integer `0`, expected struct SelectParameters"),
  });
}

TEST(SelectParameters, Regions) {
  // A point may be an array or an object with its keys in either order, and a region's absent
  // members get defaults of their own. Reading from text adds the position to the same message:
  // column 40 is the closing quote of "a".
  run_rows<SelectParameters>({
      reads(R"({"regions":[{"regionType":"polygon","points":[[1,2],{"y":4,"x":3}],"tolerance":7.5}]})", AllContexts,
            with(select_defaults, {{"regions", R"([{"id":"","op":"add","regionType":"polygon",)"
                                               R"("points":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}],)"
                                               R"("seedX":0.5,"seedY":0.5,"tolerance":8,"contiguous":true}])"}})),
      fails(R"({"regions":null})", FromTree, "invalid type: null, expected a sequence"),
      // A fault deep inside a region's points ends the whole read.
      fails(R"({"regions":[{},{"points":[{"x":1,"y":"a"}]}]})", FromTree, "invalid type: string \"a\", expected f64"),
      fails(R"({"regions":[{},{"points":[{"x":1,"y":"a"}]}]})", FromText,
            "invalid type: string \"a\", expected f64 at line 1 column 40"),
  });
}

}  // namespace
}  // namespace qv::effects
