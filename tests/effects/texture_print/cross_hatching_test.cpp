/*
 * Checks the reading of cross hatching records from JSON, comparing complete records on success
 * and exact messages on failure. One test covers the record as a whole, with defaults, positional
 * arrays and number conversion; the other covers the fixed-length angle array, whose errors depend
 * on the reading context. Both hand their rows to the same runner, and expected records are the
 * default text with single keys replaced.
 */
#include "effects/texture_print/cross_hatching.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Sixteen keys in positional order. A new key in the middle would shift the array rows below.
const std::string hatching_defaults =
    R"({"style":"classic","layerCount":3,"lineSpacing":0.4,"lineSpacingUnit":"%","lineThickness":0.15,)"
    R"("lineThicknessUnit":"%","threshold":0.5,"hatchInkDensity":0.92,"hatchOverprint":0.35,)"
    R"("hatchLineRoughness":0.12,"hatchEdgeBoost":0.18,"background":"whitePaper","customAngles":[45.0,135.0,90.0,0.0],)"
    R"("printColorMode":"mono","printInkColor":"#000000","printPaperColor":"#ffffff"})";

TEST(CrossHatchingParameters, ReadsAsGivenWithEveryDefault) {
  // The layer count becomes a whole number that is never negative: 2.5 reads as 3 and -1 as 0. Of
  // the two seventeen-element rows, the zeros fail at the first element, which must be a string,
  // while the well-typed one gets as far as the length error.
  run_rows<CrossHatchingParameters>({
      reads("{}", AllContexts, hatching_defaults),
      reads("[]", AllContexts, hatching_defaults),
      reads(R"(["classic",4])", AllContexts, with(hatching_defaults, {{"layerCount", "4"}})),
      reads(R"({"style":"etching","layerCount":2.5})", AllContexts,
            with(hatching_defaults, {{"style", R"("etching")"}, {"layerCount", "3"}})),
      reads(R"({"layerCount":-1})", AllContexts, with(hatching_defaults, {{"layerCount", "0"}})),
      reads(R"({"customAngles":[10,20,30.5,40]})", AllContexts,
            with(hatching_defaults, {{"customAngles", "[10.0,20.0,30.5,40.0]"}})),
      fails(R"({"printInkColor":0})", FromTree, "invalid type: integer `0`, expected a string"),
      fails(R"(["classic","3"])", FromTree, "expected numeric value"),
      fails(R"({"style":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])", FromTree, "invalid type: integer `0`, expected a string"),
      fails(R"(["a",0,0,"%",0,"%",0,0,0,0,0,"b",[0,0,0,0],"c","d","e",0])", FromValue,
            "invalid length 17, expected fewer elements in array"),
  });
}

// Four angles: each element is read before the length is judged.
TEST(CrossHatchingParameters, FourAngles) {
  // Five angles are worded differently by the value and buffered readers, so those rows can't
  // share a context. Column 22 is the closing bracket, where the text reader learns that the array
  // is short.
  run_rows<CrossHatchingParameters>({
      fails(R"({"customAngles":45})", FromTree, "invalid type: integer `45`, expected an array of length 4"),
      fails(R"({"customAngles":[0,90]})", FromTree, "invalid length 2, expected an array of length 4"),
      fails(R"({"customAngles":[0,90]})", FromText,
            "invalid length 2, expected an array of length 4 at line 1 column 22"),
      fails(R"({"customAngles":[30,"x"]})", FromTree, "invalid type: string \"x\", expected f32"),
      fails(R"({"customAngles":[30,null,1,2]})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"customAngles":[0,45,90,135,180]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"customAngles":[0,45,90,135,180]})", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
  });
}

}  // namespace
}  // namespace qv::effects
