/*
 * Checks how JSON becomes ShatterParameters, from objects and from positional arrays. Tables of
 * rows pair an input with either the complete record expected back or the exact error text, and
 * name the reading contexts each row covers. A last test sends a bad colour through the effect's
 * registered row, where the same reader error gains a prefix naming the effect.
 */
#include "effects/distortion/shatter.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;

TEST(ShatterParameters, ReadsAsGiven) {
  // Also the baseline for partial input: the longer expectations below repeat it with just the
  // supplied fields changed, so a new default must be edited there too.
  const std::string defaults =
      R"({"cellSize":5.0,"cellSizeUnit":"%","displacement":0.8,"displacementUnit":"%","rotationJitter":6.0,)"
      R"("gap":0.0,"gapUnit":"%","gapColor":[0,0,0,0],"bevelWidth":0.0,"bevelWidthUnit":"%",)"
      R"("bevelStrength":0.0,"bevelColor":[255,255,255,255],"jitter":1.0,"seed":0})";
  // Arrays fill fields in the order of the defaults string, so [2,"px",1] sets cellSize, its unit
  // and displacement. Units keep their spelling, and seed 7.5 becomes 8. A seed of -2 raises no
  // error ahead of the null cellSize. There are 14 fields, hence the length error at 15 elements.
  run_rows<ShatterParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([2,"px",1])", AllContexts,
            R"({"cellSize":2.0,"cellSizeUnit":"px","displacement":1.0,"displacementUnit":"%","rotationJitter":6.0,)"
            R"("gap":0.0,"gapUnit":"%","gapColor":[0,0,0,0],"bevelWidth":0.0,"bevelWidthUnit":"%",)"
            R"("bevelStrength":0.0,"bevelColor":[255,255,255,255],"jitter":1.0,"seed":0})"),
      reads(R"({"gapColor":[10,20,30,40],"gapUnit":"percent","bevelWidthUnit":"PX","seed":7.5})", AllContexts,
            R"({"cellSize":5.0,"cellSizeUnit":"%","displacement":0.8,"displacementUnit":"%","rotationJitter":6.0,)"
            R"("gap":0.0,"gapUnit":"percent","gapColor":[10,20,30,40],"bevelWidth":0.0,"bevelWidthUnit":"PX",)"
            R"("bevelStrength":0.0,"bevelColor":[255,255,255,255],"jitter":1.0,"seed":8})"),
      fails(R"({"seed":-2,"cellSize":null})", FromValue | FromBuffered, "invalid type: null, expected f32"),
      fails(R"([5.0,"%",0.8,"%",6.0,0.0,"%",[0,0,0,0],0.0,"%",0.0,[255,255,255,255],1.0,0,0])", FromValue,
            "invalid length 15, expected fewer elements in array"),
  });
}

// The colour rules: four integers 0..255, each checked before the length.
TEST(ShatterParameters, ColoursAreFourBytes) {
  // [300,0,0] is both short and out of range, yet the range error wins. From text, column 22 is
  // the closing bracket of the three-entry colour, but the fifth element of the five-entry one.
  run_rows<ShatterParameters>({
      fails(R"({"gapColor":"#ffffff"})", FromValue | FromBuffered,
            "invalid type: string \"#ffffff\", expected an array of length 4"),
      fails(R"({"gapColor":[]})", FromValue | FromBuffered, "invalid length 0, expected an array of length 4"),
      fails(R"({"gapColor":[10,20,30]})", FromValue | FromBuffered, "invalid length 3, expected an array of length 4"),
      fails(R"({"gapColor":[300,0,0]})", FromValue | FromBuffered, "invalid value: integer `300`, expected u8"),
      fails(R"({"bevelColor":[10,20,30,256]})", FromValue | FromBuffered, "invalid value: integer `256`, expected u8"),
      fails(R"({"bevelColor":[10,20,-1,0]})", FromValue | FromBuffered, "invalid value: integer `-1`, expected u8"),
      fails(R"({"bevelColor":[10.0,20,30,40]})", FromValue | FromBuffered,
            "invalid type: floating point `10.0`, expected u8"),
      fails(R"({"gapColor":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"gapColor":[10,20,30]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 22"),
      fails(R"({"gapColor":[1,2,3,4,5]})", FromText, "trailing characters at line 1 column 22"),
  });
}

TEST(ShatterParameters, ItsRowReadsIt) {
  // The effectType key sits beside the parameters and does not stop the read from reaching
  // gapColor.
  EXPECT_EQ(row_read_error("distortion", "shatter", R"({"effectType":"shatter","gapColor":[0,0,0]})"),
            "Invalid shatter parameters: invalid length 3, expected an array of length 4");
}

}  // namespace
}  // namespace qv::effects
