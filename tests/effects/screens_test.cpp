/*
 * Holds the reading of ScreensParameters to a table of JSON rows, then reads the record once more
 * through the effect's registry row. A row passes when the record written back equals kDefaults
 * with the named edits, or when the error text matches word for word.
 */
#include "effects/screens.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The text a read of {} must give back, and the base for with(). A percentage or pixel length is
// followed by its own unit field, so in the array form each unit takes a position too; leaving one
// out would shift the values after it.
const std::string kDefaults =
    R"({"effectType":"crt","intensity":1.0,"seed":0,"curvature":0.25,"cornerRadius":0.06,"overscan":0.0,)"
    R"("centerX":0.5,"centerY":0.5,"vignette":0.3,"convergence":0.0,"convergenceUnit":"%",)"
    R"("scanlineIntensity":0.4,"beamWidth":0.5,"maskType":"aperture","maskPitch":0.5,"maskPitchUnit":"%",)"
    R"("maskStrength":0.5,"maskMoireDepth":0.0,"maskMoirePitch":0.6,"maskMoirePitchUnit":"%",)"
    R"("maskMoireAngle":90.0,"chromaMoireStrength":0.0,"chromaMoireSize":8.0,"chromaMoireSizeUnit":"%",)"
    R"("chromaMoireAngle":45.0,"chromaMoireHighlights":0.35,"chromaMoireSaturation":0.3,)"
    R"("scanlineDirection":"horizontal","scanlineSpacing":4.0,"scanlineSpacingUnit":"px","bloom":0.3,)"
    R"("bloomRadius":0.4,"bloomRadiusUnit":"%","bloomThreshold":0.55,"bloomSoftKnee":0.15,)"
    R"("bloomSaturation":1.0,"bloomTint":"#FFFFFF","persistence":0.0,"glare":0.0,"compositeBleed":0.6,)"
    R"("dotCrawl":0.4,"chromaCrosstalk":0.3,"ringing":0.3,"ghosting":0.2,"ghostDelay":0.4,)"
    R"("ghostDelayUnit":"%","signalNoise":0.15,"trackingError":0.4,"wobble":0.3,"headSwitching":0.5,)"
    R"("headSwitchHeight":4.0,"headSwitchHeightUnit":"%","tapeNoise":0.25,"dropouts":0.2,"tapePhase":0.0,)"
    R"("dropoutPhase":0.0,"chromaDelay":0.6,"chromaDelayUnit":"%","generationLoss":0.4,"panelType":"led",)"
    R"("pixelPitch":1.0,"pixelPitchUnit":"%","emitterShape":"round","cellGap":0.3,"backlightBleed":0.15,)"
    R"("responseGhosting":0.3})";

// Whole numbers and fractions are treated differently: the seed is rounded and held to
// 0..4294967295, so 1e12 stops at the top and -5 at 0, while intensity -3 comes back as -3.0.
// Their errors differ as well, "expected numeric value" for the seed against a message that names
// the type found for intensity.
TEST(ScreensParameters, ReadsAsGiven) {
  // Rows with a short array set the leading fields alone: ["lcd",0.5,2.5] reaches effectType,
  // intensity and seed, and the other 63 keep their defaults. Failing rows name fewer contexts
  // because text reading appends a line and column, here column 21, where the number ends.
  run_rows<ScreensParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"(["lcd",0.5,2.5])", AllContexts,
            with(kDefaults, {{"effectType", R"("lcd")"}, {"intensity", "0.5"}, {"seed", "3"}})),
      // Texts and units are kept as given; numbers are not held to a range.
      reads(R"({"effectType":"CRT","maskType":"plasma","scanlineSpacing":2,"bloomRadius":2,"intensity":-3,)"
            R"("pixelPitchUnit":"px","chromaDelayUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"effectType", R"("CRT")"},
                             {"intensity", "-3.0"},
                             {"maskType", R"("plasma")"},
                             {"scanlineSpacing", "2.0"},
                             {"bloomRadius", "2.0"},
                             {"chromaDelayUnit", R"("percent")"},
                             {"pixelPitchUnit", R"("px")"}})),
      reads(R"({"seed":1e12})", AllContexts, with(kDefaults, {{"seed", "4294967295"}})),
      reads(R"({"seed":-5})", AllContexts, kDefaults),
      fails(R"({"seed":"7"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"intensity":null})", FromValue | FromBuffered, "invalid type: null, expected f32"),
      fails(R"({"bloomTint":16777215})", FromValue | FromBuffered,
            "invalid type: integer `16777215`, expected a string"),
      fails(R"({"bloomTint":16777215})", FromText,
            "invalid type: integer `16777215`, expected a string at line 1 column 21"),
      fails("[1]", FromValue | FromBuffered, "invalid type: integer `1`, expected a string"),
      fails(R"(["crt",1.0,0,0.25,0.06,0.0,0.5,0.5,0.3,0.0,"%",0.4,0.5,"aperture",0.5,"%",0.5,0.0,0.6,"%",90.0,0.0,)"
            R"(8.0,"%",45.0,0.35,0.3,"horizontal",4.0,"px",0.3,0.4,"%",0.55,0.15,1.0,"#FFFFFF",0.0,0.0,0.6,0.4,0.3,)"
            R"(0.3,0.2,0.4,"%",0.15,0.4,0.3,0.5,4.0,"%",0.25,0.2,0.0,0.0,0.6,"%",0.4,"led",1.0,"%","round",0.3,)"
            "0.15,0.3,0]",
            FromValue, "invalid length 67, expected fewer elements in array"),
      fails(R"("crt")", FromValue | FromBuffered, "invalid type: string \"crt\", expected struct ScreensParameters"),
  });
}

// Checks the path through the registry: a missing row or reader would give "no row" or "no reader"
// instead of this message, and a row that accepted true as a seed would give "read".
TEST(ScreensParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "screens", R"({"seed":true})"), "Invalid screens parameters: expected numeric value");
}

}  // namespace
}  // namespace qv::effects
