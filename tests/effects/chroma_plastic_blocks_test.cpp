// The chroma crush, plastic wrap, glitch blocks and DC block shift records (channel swap has its
// own file).
#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "effects/data_corruption/chroma_crush.hpp"
#include "effects/data_corruption/dc_block_shift.hpp"
#include "effects/data_corruption/glitch_blocks.hpp"
#include "effects/surface/plastic_wrap.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Both units are free text: "percent" is returned as written and not turned into "%". A negative
// shift is kept too.
TEST(ChromaCrushParameters, Reads) {
  const std::string defaults = R"({"chromaBlock":2.5,"chromaBlockUnit":"%","chromaShift":0.0,"chromaShiftUnit":"%"})";
  // A four-element array covers the whole record, so a fifth element fails. null is not treated as
  // an empty record; it is a type error, unlike "{}" and "[]", which give the defaults.
  run_rows<ChromaCrushParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([4,"px",-2,"percent"])", AllContexts,
            R"({"chromaBlock":4.0,"chromaBlockUnit":"px","chromaShift":-2.0,"chromaShiftUnit":"percent"})"),
      fails(R"([2.5,"%",0,"%",0])", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct ChromaCrushParameters"),
  });
}

// The tint has exactly four elements, each a whole number from 0 to 255, unlike records that keep
// colours as strings.
TEST(PlasticWrapParameters, ReadsItsTintAsAColourArray) {
  // Fourteen fields, with the tint array counting as one. The fifteen-element array below is
  // therefore one too long.
  const std::string defaults =
      R"({"plasticScale":4.0,"plasticScaleUnit":"%","plasticRefraction":0.55,"plasticRefractionUnit":"%",)"
      R"("plasticTensionAngle":35.0,"plasticStretch":0.55,"plasticCrinkle":0.72,"plasticHighlight":0.72,)"
      R"("plasticRoughness":0.32,"plasticDispersion":0.16,"plasticHaze":0.12,"plasticLightAngle":125.0,)"
      R"("plasticTint":[238,246,255,255],"seed":0})";
  // The short tint appears twice because only reading from text adds a position: column 24 is the
  // closing bracket, where the missing fourth element is noticed. Elements are checked as they are
  // reached, so [300,0,0] reports 300 and not the length. 2.0 is refused although it is whole,
  // since a float is never taken for a byte.
  run_rows<PlasticWrapParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"plasticTint":[255,0,0,128]})", AllContexts, with(defaults, {{"plasticTint", "[255,0,0,128]"}})),
      fails(R"({"plasticTint":[255,0,0]})", FromValue | FromBuffered,
            "invalid length 3, expected an array of length 4"),
      fails(R"({"plasticTint":[255,0,0]})", FromText,
            "invalid length 3, expected an array of length 4 at line 1 column 24"),
      fails(R"({"plasticTint":[]})", FromValue, "invalid length 0, expected an array of length 4"),
      fails(R"({"plasticTint":[255,0,0,256]})", FromValue, "invalid value: integer `256`, expected u8"),
      // Each element is judged before the length.
      fails(R"({"plasticTint":[300,0,0]})", FromValue, "invalid value: integer `300`, expected u8"),
      fails(R"({"plasticTint":[0,-1,0,0]})", FromValue, "invalid value: integer `-1`, expected u8"),
      fails(R"({"plasticTint":[2.0,0,0,0]})", FromValue, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"plasticTint":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"plasticTint":"#eef6ff"})", FromValue,
            R"(invalid type: string "#eef6ff", expected an array of length 4)"),
      fails(R"([4,"%",0.55,"%",35,0.55,0.72,0.72,0.32,0.16,0.12,125,[238,246,255,255],0,0])", FromValue,
            "invalid length 15, expected fewer elements in array"),
  });
}

TEST(GlitchBlocksParameters, Reads) {
  // Seven fields; seed is the only integer among them.
  const std::string defaults =
      R"({"glitchBlockSize":6.0,"glitchBlockSizeUnit":"%","intensity":0.3,"displacement":0.4,"coherence":0.0,)"
      R"("blockMode":"mix","seed":0})";
  // Seeds round to the nearest whole number, so 3.5 gives 4, and 1e12 is held at the 32-bit
  // maximum. This leniency is for the seed and does not extend to the tint bytes above.
  run_rows<GlitchBlocksParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"seed":3.5})", AllContexts, with(defaults, {{"seed", "4"}})),
      reads(R"({"seed":1e12})", AllContexts, with(defaults, {{"seed", "4294967295"}})),
      fails(R"([6,"%",0.3,0.4,0,"mix",0,0])", FromValue, "invalid length 8, expected fewer elements in array"),
  });
}

// The default is true, so a missing key must not be confused with false, the value a plain boolean
// would get from zero initialisation.
TEST(DcBlockShiftParameters, ResetEachRowIsOnWhenAbsent) {
  const std::string defaults =
      R"({"dcBlockSize":3.0,"dcBlockSizeUnit":"%","dcAngle":0.0,"errorRate":0.25,"errorStrength":0.18,)"
      R"("resetEachRow":true,"seed":0})";
  // Only a real boolean can switch it off: 0 and null are errors, not other ways to write false,
  // and null does not fall back to the default as an absent key does.
  run_rows<DcBlockShiftParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"resetEachRow":false})", AllContexts, with(defaults, {{"resetEachRow", "false"}})),
      fails(R"({"resetEachRow":0})", FromValue, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"resetEachRow":null})", FromValue, "invalid type: null, expected a boolean"),
      fails(R"([3,"%",0,0.25,0.18,true,0,0])", FromValue, "invalid length 8, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace qv::effects
