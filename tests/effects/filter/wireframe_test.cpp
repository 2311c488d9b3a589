#include "effects/filter/wireframe.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kWireframeDefaults =
    R"({"threshold":0.15,"thickness":0.1,"thicknessUnit":"%","background":"solid","bgColor":[0,0,0,255],)"
    R"("lineColor":[255,255,255,255],"antialias":true})";

TEST(WireframeParameters, ReadsAsGiven) {
  run_rows<WireframeParameters>({
      reads("{}", AllContexts, kWireframeDefaults),
      reads("[]", AllContexts, kWireframeDefaults),
      // The background colour comes before the line colour.
      reads(R"([0.3,2,"px","image",[1,2,3,4],[5,6,7,8],false])", AllContexts,
            R"({"threshold":0.3,"thickness":2.0,"thicknessUnit":"px","background":"image","bgColor":[1,2,3,4],)"
            R"("lineColor":[5,6,7,8],"antialias":false})"),
      fails(as_array(kWireframeDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"lineColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"lineColor":[255,0,0]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 22"),
      fails(R"({"antialias":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"threshold":"0.2"})", FromTree, R"(invalid type: string "0.2", expected f32)"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct WireframeParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
