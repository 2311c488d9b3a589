/*
 * Pins how the distortion parameter record is read from JSON: its defaults, the accepted shapes,
 * the exact error texts and the handling of numbers too large for a float. A table of rows is run
 * through the shared record runner, each row naming the reading contexts it applies to and either
 * the full record expected back or an error. Two further tests read a record directly to look at
 * infinities, and go through the effect rows to check that the family's members report the same
 * error.
 */
#include "effects/distortion/distortion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The complete record as it is written back, with its 82 fields in declaration order. Whole-number
// defaults appear as floats, such as 6.0 for kaleidoSegments, and expectations below are made by
// replacing single fields in this text. A changed default or a new field therefore has to be
// entered here as well.
const std::string kDistortionDefaults =
    R"({"distortionType":"wave","amplitude":3.0,"amplitudeUnit":"%","frequency":5.0,"phase":0.0,)"
    R"("waveform":"sine","angle":0.0,"chromatic":0.0,"decay":1.0,"bulgeStrength":30.0,"bulgeRadius":0.7,)"
    R"("swirlAngle":180.0,"swirlRadius":0.8,"centerX":0.5,"centerY":0.5,"pinchStrength":50.0,)"
    R"("pinchRadius":0.6,"pinchFalloff":2.0,"fisheyeStrength":50.0,"fisheyeRadius":1.0,"twirlAngle":240.0,)"
    R"("twirlRadius":0.8,"twirlFalloff":2.0,"kaleidoSegments":6.0,"kaleidoRotation":0.0,"kaleidoZoom":1.0,)"
    R"("dimensionLensMode":"dimension","dimensionRadius":0.42,"dimensionSmoothness":0.22,)"
    R"("dimensionPower":55.0,"dimensionScale":1.08,"dimensionDispersion":0.16,"dimensionSpecular":0.24,)"
    R"("dimensionRim":0.18,"starburstRays":14.0,"starburstScale":18.0,"starburstPower":1.35,)"
    R"("starburstGravity":0.25,"starburstRotation":0.0,"starburstMode":"kaleido","starburstChromatic":0.18,)"
    R"("phoenixScale":140.0,"phoenixPower":36.0,"phoenixPhase":0.0,"phoenixLiquidity":5.0,)"
    R"("phoenixRotation":0.0,"phoenixGravity":0.12,"phoenixChromatic":0.08,"prismAngle":24.0,)"
    R"("prismStrength":34.0,"prismDispersion":0.35,"prismFacets":9.0,"prismBevel":0.38,"prismShift":0.0,)"
    R"("mirageAmount":30.0,"mirageScale":92.0,"miragePhase":0.0,"mirageVerticalBias":0.28,)"
    R"("mirageChromatic":0.14,"tearAngle":-18.0,"tearDistance":18.0,"tearDistanceUnit":"%",)"
    R"("tearBandScale":7.5,"tearBandScaleUnit":"%","tearDensity":0.58,"tearJaggedness":0.78,)"
    R"("tearThreshold":0.12,"spectralSpread":0.72,"tearPhase":0.0,"tearSeed":0.0,"smearAngle":162.0,)"
    R"("smearDistance":42.0,"smearDistanceUnit":"%","smearStreakScale":0.45,"smearStreakScaleUnit":"%",)"
    R"("smearDensity":0.82,"smearJaggedness":0.58,"smearThreshold":0.06,"smearSpectralSpread":0.82,)"
    R"("smearPhase":0.0,"smearSeed":0.0,"edgeMode":"clamp"})";

// Field order is part of the format, since a record may also be given as an array. The six-element
// row fills distortionType to waveform by position and leaves the rest at their defaults, so
// moving a field would change what such an array means. An empty array equals an empty object.
TEST(DistortionParameters, ReadsAsGiven) {
  // Only the row read from text expects a position in its error: column 17 is the last letter of
  // null in {"amplitude":null}. The rows for values and buffered input expect the bare message.
  // The long array holds one element more than the 82 fields and must be refused with its full
  // length of 83, not cut short.
  run_rows<DistortionParameters>({
      reads("{}", AllContexts, kDistortionDefaults),
      reads("[]", AllContexts, kDistortionDefaults),
      reads(R"(["swirl",1,"px",2,3,"saw"])", AllContexts,
            with(kDistortionDefaults, {{"distortionType", R"("swirl")"},
                                       {"amplitude", "1.0"},
                                       {"amplitudeUnit", R"("px")"},
                                       {"frequency", "2.0"},
                                       {"phase", "3.0"},
                                       {"waveform", R"("saw")"}})),
      // The member key is not a field: replacing the mode is the dispatcher's step.
      reads(R"({"effectType":"ripple","amplitude":12})", AllContexts,
            with(kDistortionDefaults, {{"amplitude", "12.0"}})),
      // Counts and seeds are floats; texts and units are kept; a key in another case is not a key.
      reads(R"({"kaleidoSegments":6.5,"tearSeed":-3,"edgeMode":"Mirror","tearBandScaleUnit":"percent","Amplitude":9})",
            AllContexts,
            with(kDistortionDefaults, {{"kaleidoSegments", "6.5"},
                                       {"tearBandScaleUnit", R"("percent")"},
                                       {"tearSeed", "-3.0"},
                                       {"edgeMode", R"("Mirror")"}})),
      fails(R"({"amplitude":"5"})", FromValue | FromBuffered, "invalid type: string \"5\", expected f32"),
      fails(R"({"amplitude":null})", FromText, "invalid type: null, expected f32 at line 1 column 17"),
      fails(R"({"distortionType":5})", FromValue | FromBuffered, "invalid type: integer `5`, expected a string"),
      fails("[3]", FromValue | FromBuffered, "invalid type: integer `3`, expected a string"),
      fails(R"(["wave",3.0,"%",5.0,0.0,"sine",0.0,0.0,1.0,30.0,0.7,180.0,0.8,0.5,0.5,50.0,0.6,2.0,50.0,1.0,240.0,)"
            R"(0.8,2.0,6.0,0.0,1.0,"dimension",0.42,0.22,55.0,1.08,0.16,0.24,0.18,14.0,18.0,1.35,0.25,0.0,)"
            R"("kaleido",0.18,140.0,36.0,0.0,5.0,0.0,0.12,0.08,24.0,34.0,0.35,9.0,0.38,0.0,30.0,92.0,0.0,0.28,0.14,)"
            R"(-18.0,18.0,"%",7.5,"%",0.58,0.78,0.12,0.72,0.0,0.0,162.0,42.0,"%",0.45,"%",0.82,0.58,0.06,0.82,0.0,)"
            R"(0.0,"clamp",0])",
            FromValue, "invalid length 83, expected fewer elements in array"),
      fails("true", FromValue | FromBuffered, "invalid type: boolean `true`, expected struct DistortionParameters"),
  });
}

// Beyond the single-precision range a number is kept as an infinity (the writer shows it as
// null); the set-up refuses or clamps it.
TEST(DistortionParameters, KeepsAnInfinity) {
  // Both numbers fit a double but lie beyond the largest float, about 3.4e38, so they overflow
  // only when narrowed into the fields. Reading must still succeed.
  auto read = distortion_parameters_from_value(json::parse(R"({"amplitude":1e40,"angle":-1e300})").value());
  ASSERT_TRUE(read.ok()) << read.error().display();
  // The sign is checked along with the infinity, because isinf alone would accept either one.
  EXPECT_TRUE(std::isinf(read->amplitude) && read->amplitude > 0);
  EXPECT_TRUE(std::isinf(read->angle) && read->angle < 0);
}

// Every member of the family reads this record and names the family in its errors.
TEST(DistortionParameters, EveryMemberReadsIt) {
  // The JSON stays the same for each member and only the id changes, so the expected text is one
  // and the same. The phase is a string where a number belongs, and the message must name the
  // family, not the member that was asked for.
  for (const char* member : {"wave", "bulge", "swirl", "pinch", "twirl", "ripple", "fisheye", "distortion",
                             "heat_mirage", "kaleidoscope", "liquid_glass", "phoenix_flow", "spectral_tear",
                             "dimension_lens", "starburst_warp", "spectral_smear", "prismatic_refraction"})
    EXPECT_EQ(row_read_error("distortion", member, R"({"effectType":"wave","phase":"x"})"),
              "Invalid distortion parameters: invalid type: string \"x\", expected f32")
        << member;
}

}  // namespace
}  // namespace qv::effects
