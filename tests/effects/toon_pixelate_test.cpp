// The toon and pixelate records.
#include <gtest/gtest.h>

#include <string>

#include "../json/record_runner.hpp"
#include "effects/data_corruption/pixelate.hpp"
#include "effects/filter/toon.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Levels are rounded to a whole number and don't go below zero: 4.5 gives 5, 3.49 gives 3 and -2
// gives 0. A tie thus goes up, where rounding to even would give 4.
TEST(ToonParameters, Reads) {
  const std::string defaults = R"({"toonLevels":5,"toonEdgeThreshold":0.18,"toonEdgeStrength":0.75})";
  // A short array fills the fields from the front and leaves the rest at their defaults, so
  // [8,0.3] keeps the strength at 0.75. A fourth element is refused, since there are three fields.
  // Null fails for both kinds of number, but with different texts for the levels and the strength.
  run_rows<ToonParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads("[8]", AllContexts, with(defaults, {{"toonLevels", "8"}})),
      reads("[8,0.3]", AllContexts, R"({"toonLevels":8,"toonEdgeThreshold":0.3,"toonEdgeStrength":0.75})"),
      reads(R"({"toonLevels":4.5,"toonEdgeThreshold":1})", AllContexts,
            R"({"toonLevels":5,"toonEdgeThreshold":1.0,"toonEdgeStrength":0.75})"),
      reads(R"({"toonLevels":3.49})", AllContexts, with(defaults, {{"toonLevels", "3"}})),
      reads(R"({"toonLevels":-2})", AllContexts, with(defaults, {{"toonLevels", "0"}})),
      fails(R"({"toonLevels":null})", FromValue, "expected numeric value"),
      fails(R"({"toonEdgeStrength":null})", FromValue, "invalid type: null, expected f32"),
      fails("[4,0.2,0.5,1]", FromValue, "invalid length 4, expected fewer elements in array"),
      fails(R"("toon")", FromValue, R"(invalid type: string "toon", expected struct ToonParameters)"),
  });
}

TEST(PixelateParameters, Reads) {
  // Nine fields in positional order, which is why the ten-element array below fails with length
  // 10.
  const std::string defaults =
      R"({"blockWidth":1.6,"blockWidthUnit":"%","blockHeight":1.6,"blockHeightUnit":"%","lockAspect":false,)"
      R"("pixelAspect":1.0,"sample":"mean","offsetX":0.0,"offsetY":0.0})";
  // Reading does not tie the fields together: with lockAspect true and blockWidth 4, blockHeight
  // still reads as 1.6. Booleans are strict, so neither 1 nor "true" is taken for true.
  run_rows<PixelateParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([8,"px"])", AllContexts, with(defaults, {{"blockWidth", "8.0"}, {"blockWidthUnit", R"("px")"}})),
      reads(R"({"blockWidth":4,"sample":"median","lockAspect":true})", AllContexts,
            with(defaults, {{"blockWidth", "4.0"}, {"lockAspect", "true"}, {"sample", R"("median")"}})),
      fails(R"({"lockAspect":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"lockAspect":"true"})", FromValue, R"(invalid type: string "true", expected a boolean)"),
      fails(R"({"blockHeightUnit":2})", FromValue, "invalid type: integer `2`, expected a string"),
      fails(R"([1.6,"%",1.6,"%",false,1,"mean",0,0,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
