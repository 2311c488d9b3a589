/*
 * Checks how the cracked ice parameters are read from JSON, comparing each result with a full
 * record of defaults in which single members are replaced, or with the exact error text.
 */
#include "effects/cracked_ice.hpp"

#include <gtest/gtest.h>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Eighteen members in array order; the seed prints as a whole number, the other numbers outside
// the tint as floats.
const std::string ice_defaults =
    R"({"iceScale":7.0,"iceScaleUnit":"%","iceRefraction":0.75,"iceRefractionUnit":"%","iceCrackWidth":0.18,)"
    R"("iceCrackWidthUnit":"%","iceCrackDensity":0.68,"iceBranching":0.62,"iceFrost":0.42,"iceAbsorption":0.32,)"
    R"("iceCaustics":0.5,"iceRelief":0.66,"iceDispersion":0.22,"iceLightAngle":132.0,"iceSpecular":0.46,)"
    R"("iceAmbient":0.62,"iceTint":[214,244,255,255],"seed":0})";

// The seed is lenient, unlike the tint: 4294967296 is one above the 32-bit maximum and is held to
// 4294967295, and 12.5 rounds to 13, while a tint component of 300 is refused. In the last row
// IceScale is skipped as unknown, so the error comes from iceFrost.
TEST(CrackedIceParameters, ReadsAsGivenWithEveryDefault) {
  // Gives every field a different number so that swapped positions would show. The length row
  // below cuts off the closing bracket and appends a nineteenth element.
  const std::string all = R"([1,"px",2,"px",3,"px",4,5,6,7,8,9,10,11,12,13,[1,2,3,4],14])";
  run_rows<CrackedIceParameters>({
      reads("{}", AllContexts, ice_defaults),
      reads("[]", AllContexts, ice_defaults),
      reads("[10]", AllContexts, with(ice_defaults, {{"iceScale", "10.0"}})),
      // Every field by position, the last one lenient.
      reads(all, AllContexts,
            R"({"iceScale":1.0,"iceScaleUnit":"px","iceRefraction":2.0,"iceRefractionUnit":"px","iceCrackWidth":3.0,)"
            R"("iceCrackWidthUnit":"px","iceCrackDensity":4.0,"iceBranching":5.0,"iceFrost":6.0,"iceAbsorption":7.0,)"
            R"("iceCaustics":8.0,"iceRelief":9.0,"iceDispersion":10.0,"iceLightAngle":11.0,"iceSpecular":12.0,)"
            R"("iceAmbient":13.0,"iceTint":[1,2,3,4],"seed":14})"),
      reads(R"({"seed":4294967296})", AllContexts, with(ice_defaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":12.5,"effectType":"cracked_ice"})", AllContexts, with(ice_defaults, {{"seed", "13"}})),
      fails(all.substr(0, all.size() - 1) + ",0]", FromValue, "invalid length 19, expected fewer elements in array"),
      fails(R"({"iceTint":[214,244,255]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"iceTint":[214,244,255,300]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"IceScale":1,"iceFrost":"a"})", FromTree, "invalid type: string \"a\", expected f32"),
  });
}

}  // namespace
}  // namespace qv::effects
