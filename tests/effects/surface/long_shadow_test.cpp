#include "effects/surface/long_shadow.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string shadow_defaults =
    R"({"longShadowAngle":45.0,"longShadowLength":18.0,"longShadowLengthUnit":"%","longShadowSoftness":0.55,)"
    R"("longShadowIntensity":0.65,"longShadowThreshold":0.32,"longShadowKnee":0.14,"longShadowSamples":56,)"
    R"("longShadowColor":[0,0,0,255],"longShadowBlend":"multiply"})";

TEST(LongShadowParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<LongShadowParameters>({
      reads("{}", AllContexts, shadow_defaults),
      reads("[]", AllContexts, shadow_defaults),
      reads(R"([10,5,"px"])", AllContexts,
            with(shadow_defaults,
                 {{"longShadowAngle", "10.0"}, {"longShadowLength", "5.0"}, {"longShadowLengthUnit", R"("px")"}})),
      reads(R"({"longShadowSamples":12.5,"longShadowBlend":"source-over"})", AllContexts,
            with(shadow_defaults, {{"longShadowSamples", "13"}, {"longShadowBlend", R"("source-over")"}})),
      reads(R"({"longShadowSamples":-4})", AllContexts, with(shadow_defaults, {{"longShadowSamples", "0"}})),
      fails(R"({"longShadowSamples":"12"})", FromTree, "expected numeric value"),
      fails(R"({"longShadowSamples":"12"})", FromText, "expected numeric value at line 1 column 26"),
      fails(R"({"longShadowColor":[0,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"([45,18,"%",0.55,0.65,0.32,0.14,56,[0,0,0,255],"multiply",0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("7", FromTree, "invalid type: integer `7`, expected struct LongShadowParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
