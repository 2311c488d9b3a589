#include "effects/surface/bokeh.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string bokeh_defaults =
    R"({"radius":1.6,"radiusUnit":"%","apertureShape":"circle","apertureBlades":6,"highlightThreshold":0.7,)"
    R"("highlightGain":4.0,"highlightPower":2.0,"apertureRotation":0.0,"rimStrength":0.4})";

TEST(BokehParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<BokehParameters>({
      reads("{}", AllContexts, bokeh_defaults),
      reads("[]", AllContexts, bokeh_defaults),
      reads(R"([2.5,"px","hexagon",8,0.6,3,2,15,0.5])", AllContexts,
            R"({"radius":2.5,"radiusUnit":"px","apertureShape":"hexagon","apertureBlades":8,"highlightThreshold":0.6,)"
            R"("highlightGain":3.0,"highlightPower":2.0,"apertureRotation":15.0,"rimStrength":0.5})"),
      reads(R"({"apertureBlades":7.5,"apertureShape":"heart"})", AllContexts,
            with(bokeh_defaults, {{"apertureShape", R"("heart")"}, {"apertureBlades", "8"}})),
      reads(R"({"apertureBlades":-3})", AllContexts, with(bokeh_defaults, {{"apertureBlades", "0"}})),
      fails(R"({"apertureBlades":"7"})", FromTree, "expected numeric value"),
      fails(R"({"radius":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"radiusUnit":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"radiusUnit":5})", FromText, "invalid type: integer `5`, expected a string at line 1 column 15"),
      fails(R"([2.5,"px","hexagon",8,0.6,3,2,15,0.5,1])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
