#include "effects/surface/light_elevation.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

const std::string kDefaults =
    R"({"azimuth":135.0,"elevation":30.0,"heightScale":3.0,"ambient":0.25,"intensity":1.2,"colourBlend":0.0,)"
    R"("lightColour":[255,250,230,255]})";

TEST(LightElevationParameters, ReadsAsGiven) {
  run_rows<LightElevationParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(as_array(kDefaults), AllContexts, kDefaults),
      reads(R"({"elevation":120,"lightColour":[255,0,0,0]})", AllContexts,
            with(kDefaults, {{"elevation", "120.0"}, {"lightColour", "[255,0,0,0]"}})),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 8, expected fewer elements in array"),
      fails(R"({"lightColour":[255,250,230]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"lightColour":[256,0,0,255]})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"lightColour":[256,0,0,255]})", FromText,
            "invalid value: integer `256`, expected u8 at line 1 column 19"),
      fails(R"({"lightColour":[255,0,0,255,0]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"azimuth":"north"})", FromTree, R"(invalid type: string "north", expected f32)"),
      fails("3", FromTree, "invalid type: integer `3`, expected struct LightElevationParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
