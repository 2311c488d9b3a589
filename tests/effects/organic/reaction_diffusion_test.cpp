/*
 * Exercises the ReactionDiffusionParameters reader in three ways: rows that compare the written
 * record or the error text, the message a bad record gets through the effect's registered row, and
 * the lookup from key to position. The rows start from one default text of 48 fields. The lookup's
 * positions follow that same order, so a new or moved field touches the constant, the long array
 * row and the position test together.
 */
#include "effects/organic/reaction_diffusion.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Written in array order, counted from 0: model is 0, seedPoints 22 and simulationResolution 47.
const std::string kReactionDiffusionDefaults =
    R"({"model":"gray_scott","preset":"spots","feedRate":0.055,"killRate":0.062,"diffusionU":1.0,)"
    R"("diffusionV":0.5,"fnA":0.7,"fnB":0.8,"fnEpsilon":0.08,"fnCurrent":0.0,"iterations":800,"dt":1.0,)"
    R"("boundary":"clamp","seedMode":"brightness","seedThreshold":0.5,"seedChannel":"red","seedNoise":0.05,)"
    R"("seedSeed":0,"centerSeed":false,"centerSeedX":0.5,"centerSeedY":0.5,"centerSeedRadius":0.02,)"
    R"("seedPoints":[],"modulateMode":"none","modulationStrength":0.3,"modulationChannel":"luma",)"
    R"("patternMapPresetA":"spots","patternMapPresetB":"labyrinth","flowMode":"none","flowStrength":0.0,)"
    R"("flowAngle":0.0,"outputMap":"composite_v","compositeColor":"#FF00F6","compositeOpacity":0.55,)"
    R"("outputContrast":1.0,"outputGamma":1.0,"invertOutput":false,"colormap":"viridis","stops":[],)"
    R"("invertColormap":false,"lightAngle":135.0,"lightElevation":45.0,"lightStrength":1.0,)"
    R"("reliefHeight":1.0,"reliefAmbient":0.32,"reliefSource":"v","useGpu":true,)"
    R"("simulationResolution":"medium"})";

// Model is an open text, so Gray_Scott stays as it is. In the same row iterations of 799.5 rounds
// to 800, which equals the default and therefore needs no replacement, seedSeed of 1e12 stops at
// the 32-bit maximum, and the capitalised Iterations is skipped although its value is a string.
// Seed points and stops differ: a seed point may leave out y, radius or polarity, while a stop
// without a position is an error. The final array holds valid values for all 48 fields plus one,
// so only its length is at fault.
TEST(ReactionDiffusionParameters, ReadsAsGiven) {
  run_rows<ReactionDiffusionParameters>({
      reads("{}", AllContexts, kReactionDiffusionDefaults),
      reads("[]", AllContexts, kReactionDiffusionDefaults),
      reads(R"(["fitzhugh_nagumo","custom"])", AllContexts,
            with(kReactionDiffusionDefaults, {{"model", R"("fitzhugh_nagumo")"}, {"preset", R"("custom")"}})),
      reads(R"({"model":"Gray_Scott","iterations":799.5,"seedSeed":1e12,"Iterations":"x"})", AllContexts,
            with(kReactionDiffusionDefaults, {{"model", R"("Gray_Scott")"}, {"seedSeed", "4294967295"}})),
      reads(R"({"iterations":-1})", AllContexts, with(kReactionDiffusionDefaults, {{"iterations", "0"}})),
      // Seed points are objects or arrays in their own field order, their fields defaulted.
      reads(
          R"({"seedPoints":[{"x":0.25,"polarity":-1},[0.75,0.1]]})", AllContexts,
          with(
              kReactionDiffusionDefaults,
              {{"seedPoints",
                R"([{"x":0.25,"y":0.5,"radius":0.02,"polarity":-1.0},{"x":0.75,"y":0.1,"radius":0.02,"polarity":1.0}])"}})),
      // From a parsed value a repeated key has kept its last value; text refuses the repetition.
      reads(R"({"iterations":5,"iterations":7})", FromValue, with(kReactionDiffusionDefaults, {{"iterations", "7"}})),
      fails(R"({"iterations":5,"iterations":7})", FromText, "duplicate field `iterations` at line 1 column 28"),
      fails(R"({"iterations":"800"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"useGpu":0})", FromValue | FromBuffered, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"useGpu":null})", FromValue | FromBuffered, "invalid type: null, expected a boolean"),
      fails(R"({"seedPoints":{}})", FromValue | FromBuffered, "invalid type: map, expected a sequence"),
      fails(R"({"seedPoints":[{"x":0.2},{"radius":"big"}]})", FromValue | FromBuffered,
            "invalid type: string \"big\", expected f32"),
      fails(R"({"stops":[{"color":"#fff"}]})", FromValue | FromBuffered, "missing field `position`"),
      fails(R"(["gray_scott","spots",0.055,0.062,1.0,0.5,0.7,0.8,0.08,0.0,800,1.0,"clamp","brightness",0.5,"red",)"
            R"(0.05,0,false,0.5,0.5,0.02,[],"none",0.3,"luma","spots","labyrinth","none",0.0,0.0,"composite_v",)"
            R"("#FF00F6",0.55,1.0,1.0,false,"viridis",[],false,135.0,45.0,1.0,1.0,0.32,"v",true,"medium",0])",
            FromValue, "invalid length 49, expected fewer elements in array"),
  });
}

// The CPU row names the effect with a blank, the resident path with a hyphen.
TEST(ReactionDiffusionParameters, ItsRowReadsIt) {
  // The reader's own error must follow the effect's prefix unchanged, and the text yes isn't taken
  // as a boolean.
  EXPECT_EQ(row_read_error("", "reaction_diffusion", R"({"useGpu":"yes"})"),
            "Invalid reaction diffusion parameters: invalid type: string \"yes\", expected a boolean");
}

// A known key gives its zero-based position, and any other gives 48, one past the last field, so
// that value must grow with the record. Matching is by case, so useGPU is not useGpu; effectType
// is no field of this record either.
TEST(ReactionDiffusionParameters, KeysNameTheirPositions) {
  EXPECT_EQ(identify_reaction_diffusion_field("model"), 0u);
  EXPECT_EQ(identify_reaction_diffusion_field("seedPoints"), 22u);
  EXPECT_EQ(identify_reaction_diffusion_field("simulationResolution"), 47u);
  for (const char* other : {"Model", "useGPU", "effectType"})
    EXPECT_EQ(identify_reaction_diffusion_field(other), 48u) << other;
}

}  // namespace
}  // namespace qv::effects
