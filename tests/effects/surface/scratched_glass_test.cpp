/*
 * Checks how JSON is read into the scratched glass record. Each row pairs an input with the
 * contexts to read it in and either the whole record expected back or the exact error text.
 * Successful rows start from one string of defaults and replace only the members that the input
 * changes, so an unexpected change in another field fails too.
 */
#include "effects/surface/scratched_glass.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The members stand in the order of the array form, so "[30,0.9]" sets the angle and then the
// density. There are 16 of them, and an array of 17 is refused.
const std::string scratch_defaults =
    R"({"scratchAngle":18.0,"scratchDensity":0.72,"scratchLength":9.0,"scratchLengthUnit":"%","scratchWidth":0.12,)"
    R"("scratchWidthUnit":"%","scratchRoughness":0.58,"scratchRefraction":0.32,"scratchRefractionUnit":"%",)"
    R"("scratchDispersion":0.18,"scratchHaze":0.08,"scratchTint":[236,246,255,255],"scratchLightAngle":138.0,)"
    R"("scratchSpecular":0.6,"scratchAmbient":0.78,"seed":0})";

TEST(ScratchedGlassParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<ScratchedGlassParameters>({
      reads("{}", AllContexts, scratch_defaults),
      reads("[]", AllContexts, scratch_defaults),
      // The angle comes first.
      reads("[30,0.9]", AllContexts, with(scratch_defaults, {{"scratchAngle", "30.0"}, {"scratchDensity", "0.9"}})),
      reads(R"({"scratchLengthUnit":"px","scratchLength":40,"comment":"old","seed":3})", AllContexts,
            with(scratch_defaults, {{"scratchLength", "40.0"}, {"scratchLengthUnit", R"("px")"}, {"seed", "3"}})),
      reads(R"({"seed":12.5})", AllContexts, with(scratch_defaults, {{"seed", "13"}})),
      reads(R"({"seed":-4})", AllContexts, with(scratch_defaults, {{"seed", "0"}})),
      fails(R"({"scratchTint":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"scratchTint":"#ff0000"})", FromTree,
            "invalid type: string \"#ff0000\", expected an array of length 4"),
      fails(R"({"scratchTint":[255,0,0,300]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"scratchWidthUnit":1})", FromTree, "invalid type: integer `1`, expected a string"),
      fails(R"([18,0.72,9,"%",0.12,"%",0.58,0.32,"%",0.18,0.08,[236,246,255,255],138,0.6,0.78,0,1])", FromValue,
            "invalid length 17, expected fewer elements in array"),
      fails("[[]]", FromTree, "invalid type: sequence, expected f32"),
  });
}

}  // namespace
}  // namespace qv::effects
