// The cells displacement, procedural texture, chromatic aberration and glow records.
#include <gtest/gtest.h>

#include <string>

#include "../json/record_runner.hpp"
#include "effects/distortion/cells_displacement.hpp"
#include "effects/distortion/chromatic_aberration.hpp"
#include "effects/generative/procedural_texture.hpp"
#include "effects/surface/glow.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

TEST(CellsDisplacementParameters, Reads) {
  // Nine fields in positional order. Numbers shown with a decimal point are floats, while seed is
  // an integer.
  const std::string defaults =
      R"({"cellSize":3.0,"cellSizeUnit":"%","displacement":1.2,"displacementUnit":"%","mode":"random",)"
      R"("softWidth":0.0,"softWidthUnit":"%","jitter":1.0,"seed":0})";
  // A seed of 1e20 is far beyond 32 bits and is held at 4294967295 instead of being refused. The
  // mode is any string at this stage, but an array in its place is a type error.
  run_rows<CellsDisplacementParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      // The family's member key is only an unknown key here.
      reads(R"({"effectType":"cells_displacement","seed":1e20,"softWidthUnit":"px"})", AllContexts,
            with(defaults, {{"softWidthUnit", R"("px")"}, {"seed", "4294967295"}})),
      fails(R"([3,"%",1.2,"%","random",0,"%",1,0,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails(R"({"mode":["random"]})", FromValue, "invalid type: sequence, expected a string"),
  });
}

// Expressions are carried as plain strings. An empty or malformed one is accepted here, so a
// successful read says nothing about whether it can be evaluated.
TEST(ProceduralTextureParameters, KeepsExpressionsAsWritten) {
  const std::string defaults =
      R"({"exprR":"0.5","exprG":"0.5","exprB":"0.5","exprA":"1","preset":"custom","proceduralColorMode":"monochrome",)"
      R"("scale":1.0,"phase":0.0,"amount":0.5,"seed":0})";
  // A bare number such as 0.5 is not turned into the text "0.5"; expressions must be quoted. The
  // record has ten fields, so eleven elements are refused.
  run_rows<ProceduralTextureParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      // The mode that selects this record is only an unknown key to it; no expression is checked.
      reads(R"({"mode":"procedural","exprR":"","exprG":"x*+y"})", AllContexts,
            with(defaults, {{"exprR", R"("")"}, {"exprG", R"("x*+y")"}})),
      fails(R"({"exprR":0.5})", FromValue, "invalid type: floating point `0.5`, expected a string"),
      fails(R"(["0.5","0.5","0.5","1","custom","monochrome",1,0,0.5,0,0])", FromValue,
            "invalid length 11, expected fewer elements in array"),
  });
}

TEST(ChromaticAberrationParameters, Reads) {
  // Eight fields, of which samples alone is an integer.
  const std::string defaults =
      R"({"strength":0.5,"strengthUnit":"%","radial":false,"centerX":0.5,"centerY":0.5,"angle":0.0,)"
      R"("sampleMode":"continuous","samples":64})";
  // samples is rounded and then held at zero or above: 0.5 becomes 1 and -8 becomes 0. Its error
  // wording differs from that of the float fields because it accepts any number, fractions
  // included. A boolean is stricter: 1 does not stand in for true.
  run_rows<ChromaticAberrationParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"samples":0.5})", AllContexts, with(defaults, {{"samples", "1"}})),
      reads(R"({"samples":-8,"radial":true})", AllContexts, with(defaults, {{"radial", "true"}, {"samples", "0"}})),
      fails(R"({"samples":"64"})", FromValue, "expected numeric value"),
      fails(R"({"radial":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"([0.5,"%",false,0.5,0.5,0,"continuous",64,0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
  });
}

TEST(GlowParameters, Reads) {
  // The tint stays a string, so "warm" passes unchanged, and its case is kept as written.
  const std::string defaults =
      R"({"intensity":0.75,"threshold":0.25,"softness":0.55,"radius":18.0,"radiusUnit":"%","tint":"#DCEBFF",)"
      R"("angle":0.0,"aspectRatio":2.4})";
  // "[5]" sets only intensity, the first field, and 5.0 shows that no upper limit is applied on
  // reading. The error for a long array names its full length, 10 against eight fields, not the
  // position of the first surplus element.
  run_rows<GlowParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"effectType":"glow"})", AllContexts, defaults),
      reads("[5]", AllContexts, with(defaults, {{"intensity", "5.0"}})),
      reads(R"({"tint":"warm"})", AllContexts, with(defaults, {{"tint", R"("warm")"}})),
      fails(R"({"radius":"18"})", FromValue, R"(invalid type: string "18", expected f32)"),
      fails(R"([0.75,0.25,0.55,18,"%","#DCEBFF",0,2.4,0,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
