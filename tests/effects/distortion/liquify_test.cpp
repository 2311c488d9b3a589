// The liquify record and its anchor list.
#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "effects/distortion/liquify.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// An array can stand for the record, its first element being the anchor list: in [[],"px"] the
// inner array is an empty list and "px" the radius unit. An anchor fills its own missing fields,
// here y, dx and dy with 0 and strength with 1.
TEST(LiquifyParameters, Reads) {
  const std::string defaults = R"({"anchors":[],"radiusUnit":"%","bilinear":true,"boundary":"clamp"})";
  // One bad anchor fails the whole record, even after a good one. A null list is an error, not an
  // empty list, and 1 does not pass for true.
  run_rows<LiquifyParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([[],"px"])", AllContexts, with(defaults, {{"radiusUnit", R"("px")"}})),
      reads(R"({"anchors":[{"kind":"twirl","x":0.5,"radius":4}],"boundary":"wrap"})", AllContexts,
            with(defaults,
                 {{"anchors", R"([{"kind":"twirl","x":0.5,"y":0.0,"dx":0.0,"dy":0.0,"radius":4.0,"strength":1.0}])"},
                  {"boundary", R"("wrap")"}})),
      fails(R"({"bilinear":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"anchors":[{"x":1},{"kind":"pucker","dy":"a"}]})", FromValue,
            R"(invalid type: string "a", expected f32)"),
      fails(R"({"anchors":null})", FromValue, "invalid type: null, expected a sequence"),
      fails(R"([[],"%",true,"clamp",0])", FromValue, "invalid length 5, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
