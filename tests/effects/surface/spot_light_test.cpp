#include "effects/surface/spot_light.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string spot_defaults =
    R"({"centerX":0.5,"centerY":0.5,"radius":30.0,"radiusUnit":"%","innerRadius":0.3,"intensity":1.0,)"
    R"("colour":[255,240,200,255],"spotFalloff":"quadratic","blend":"screen"})";

TEST(SpotLightParameters, ReadsAsGivenWithEveryDefault) {
  const std::string ten = R"([0.5,0.5,30,"%",0.3,1,[255,240,200,255],"quadratic","screen",1])";
  run_rows<SpotLightParameters>({
      reads("{}", AllContexts, spot_defaults),
      reads("[]", AllContexts, spot_defaults),
      reads("[0.25]", AllContexts, with(spot_defaults, {{"centerX", "0.25"}})),
      // The key is spelled "colour"; "color" is an unknown key. Words are kept for the set-up.
      reads(
          R"({"color":[0,0,255,255],"blend":"overlay","radiusUnit":"px","spotFalloff":"Linear"})", AllContexts,
          with(spot_defaults, {{"radiusUnit", R"("px")"}, {"spotFalloff", R"("Linear")"}, {"blend", R"("overlay")"}})),
      reads(R"({"colour":[0,0,255,128],"radius":1e40})", AllContexts,
            with(spot_defaults, {{"radius", "null"}, {"colour", "[0,0,255,128]"}})),
      fails(ten, FromValue, "invalid length 10, expected fewer elements in array"),
      fails(ten, FromText, "trailing characters at line 1 column 62"),
      fails(ten, FromBuffered, "invalid length 10, expected 9 elements in sequence"),
      // An element within the record's length is read before the length is judged.
      fails(R"([0.5,0.5,30,"%",0.3,1,[255,240,200,255],3,"screen",1])", FromTree,
            "invalid type: integer `3`, expected a string"),
      fails(R"({"radiusUnit":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"radius":"50"})", FromTree, "invalid type: string \"50\", expected f32"),
      fails(R"({"radius":"50"})", FromText, "invalid type: string \"50\", expected f32 at line 1 column 14"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct SpotLightParameters"),
  });
}

// The colour rules, once for every colour field of these records.
TEST(SpotLightParameters, ColourArrays) {
  run_rows<SpotLightParameters>({
      fails(R"({"colour":"#ffffff"})", FromTree, "invalid type: string \"#ffffff\", expected an array of length 4"),
      fails(R"({"colour":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"colour":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"colour":[255,0,0]})", FromText, "invalid length 3, expected an array of length 4 at line 1 column 19"),
      fails(R"({"colour":[300,0,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"colour":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"colour":[0,-1,0,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"colour":[1.5,0,0,255]})", FromTree, "invalid type: floating point `1.5`, expected u8"),
      fails(R"({"colour":[2.0,0,0,255]})", FromTree, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"colour":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"colour":[1,2,3,4,5]})", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
  });
}

}  // namespace
}  // namespace qv::effects
