#include "effects/distortion/directional_stretch.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string stretch_defaults =
    R"({"stretchAngle":0.0,"stretchDistance":14.0,"stretchDistanceUnit":"%","stretchSamples":36,"stretchDecay":0.9,)"
    R"("stretchThreshold":0.0,"stretchMode":"forward","stretchChromatic":0.0,"centerX":0.5,"centerY":0.5})";

TEST(DirectionalStretchParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<DirectionalStretchParameters>({
      reads("{}", AllContexts, stretch_defaults),
      reads("[]", AllContexts, stretch_defaults),
      reads(R"([45,20,"px",12])", AllContexts,
            with(stretch_defaults, {{"stretchAngle", "45.0"},
                                    {"stretchDistance", "20.0"},
                                    {"stretchDistanceUnit", R"("px")"},
                                    {"stretchSamples", "12"}})),
      reads(R"({"stretchMode":"Radial"})", AllContexts, with(stretch_defaults, {{"stretchMode", R"("Radial")"}})),
      fails(R"({"stretchSamples":"many"})", FromTree, "expected numeric value"),
      fails(R"([0,14,"%",36,0.9,0,"forward",0,0.5,0.5,1])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("[0,14,null]", FromTree, "invalid type: null, expected a string"),
  });
}

// "lumaGate" is a second key of `stretchThreshold`; the field may be set once per object.
TEST(DirectionalStretchParameters, LumaGateIsTheThresholdsSecondKey) {
  const std::string gated = with(stretch_defaults, {{"stretchThreshold", "0.4"}});
  run_rows<DirectionalStretchParameters>({
      reads(R"({"lumaGate":0.4})", AllContexts, gated),
      reads(R"({"stretchThreshold":0.4})", AllContexts, gated),
      fails(R"({"lumaGate":0.4,"stretchThreshold":0.5})", FromTree, "duplicate field `stretchThreshold`"),
      fails(R"({"lumaGate":0.4,"stretchThreshold":0.5})", FromText,
            "duplicate field `stretchThreshold` at line 1 column 34"),
      // The parsed object visits "lumaGate" first in every order of the text; text keeps its own order.
      fails(R"({"stretchThreshold":0.5,"lumaGate":0.4})", FromValue, "duplicate field `stretchThreshold`"),
      fails(R"({"stretchThreshold":0.5,"lumaGate":0.4})", FromText,
            "duplicate field `stretchThreshold` at line 1 column 34"),
      fails(R"({"lumaGate":"high","stretchThreshold":0.5})", FromTree, "invalid type: string \"high\", expected f32"),
      fails(R"({"lumaGate":null})", FromTree, "invalid type: null, expected f32"),
  });
}

}  // namespace
}  // namespace qv::effects
