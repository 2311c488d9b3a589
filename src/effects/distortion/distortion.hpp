// The common record of the distortion family (wave, bulge, swirl, the lenses and the like): the
// general fields, then one group of fields per mode, side by side.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and kept exactly, counts and seeds stay floats, and no
// length is resolved. The dispatcher overwrites `distortionType` with the member name unless
// that is "distortion"; the member key `effectType` is not a field and is skipped.
struct DistortionParameters {
  std::string distortionType = "wave";  // decides the mode only for the member "distortion"
  float amplitude = 3;
  std::string amplitudeUnit = "%";
  float frequency = 5;
  float phase = 0;
  std::string waveform = "sine";  // "triangle", "square", "saw", "sawtooth"; anything else sine
  float angle = 0;
  float chromatic = 0;
  float decay = 1;
  float bulgeStrength = 30;
  float bulgeRadius = 0.7f;
  float swirlAngle = 180;
  float swirlRadius = 0.8f;
  float centerX = 0.5f;  // fractions of the width and height
  float centerY = 0.5f;
  float pinchStrength = 50;
  float pinchRadius = 0.6f;
  float pinchFalloff = 2;
  float fisheyeStrength = 50;
  float fisheyeRadius = 1;
  float twirlAngle = 240;
  float twirlRadius = 0.8f;
  float twirlFalloff = 2;
  float kaleidoSegments = 6;  // a count, not rounded here
  float kaleidoRotation = 0;
  float kaleidoZoom = 1;
  std::string dimensionLensMode = "dimension";  // "spoon", "observer"; anything else dimension
  float dimensionRadius = 0.42f;
  float dimensionSmoothness = 0.22f;
  float dimensionPower = 55;
  float dimensionScale = 1.08f;
  float dimensionDispersion = 0.16f;
  float dimensionSpecular = 0.24f;
  float dimensionRim = 0.18f;
  float starburstRays = 14;  // a count, not rounded here
  float starburstScale = 18;
  float starburstPower = 1.35f;
  float starburstGravity = 0.25f;
  float starburstRotation = 0;
  std::string starburstMode = "kaleido";  // "burst", "radial", "spiral", "vortex"; anything else kaleido
  float starburstChromatic = 0.18f;
  float phoenixScale = 140;
  float phoenixPower = 36;
  float phoenixPhase = 0;
  float phoenixLiquidity = 5;
  float phoenixRotation = 0;
  float phoenixGravity = 0.12f;
  float phoenixChromatic = 0.08f;
  float prismAngle = 24;
  float prismStrength = 34;
  float prismDispersion = 0.35f;
  float prismFacets = 9;  // a count, not rounded here
  float prismBevel = 0.38f;
  float prismShift = 0;
  float mirageAmount = 30;
  float mirageScale = 92;
  float miragePhase = 0;
  float mirageVerticalBias = 0.28f;
  float mirageChromatic = 0.14f;
  float tearAngle = -18;
  float tearDistance = 18;
  std::string tearDistanceUnit = "%";
  float tearBandScale = 7.5f;
  std::string tearBandScaleUnit = "%";
  float tearDensity = 0.58f;
  float tearJaggedness = 0.78f;
  float tearThreshold = 0.12f;
  float spectralSpread = 0.72f;
  float tearPhase = 0;
  float tearSeed = 0;  // a seed held as a float
  float smearAngle = 162;
  float smearDistance = 42;
  std::string smearDistanceUnit = "%";
  float smearStreakScale = 0.45f;
  std::string smearStreakScaleUnit = "%";
  float smearDensity = 0.82f;
  float smearJaggedness = 0.58f;
  float smearThreshold = 0.06f;
  float smearSpectralSpread = 0.82f;
  float smearPhase = 0;
  float smearSeed = 0;             // a seed held as a float
  std::string edgeMode = "clamp";  // "clamp", "wrap", "mirror"
};
const json::RecordDesc& record_desc(const DistortionParameters*);

Result<DistortionParameters, json::JsonError> distortion_parameters_from_value(const json::Value& parameters);

// The record as the family's rows read it: `distortionType` becomes the member the stack item
// names in `effectType`, unless that is "distortion" itself.
Result<DistortionParameters, json::JsonError> distortion_member_parameters_from_value(const json::Value& parameters);

// The mode and its values resolved to pixels and radians at the frame size, as the kernel's
// block; "Unknown distortion type: <type>" for a mode name the effect does not have.
Result<gpu::PerPixelParams> distortion_per_pixel_params(const DistortionParameters& parameters, std::uint32_t width,
                                                        std::uint32_t height);
Result<PerPixelSetup> distortion_per_pixel_setup(const DistortionParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height, float render_scale);

// The kernel on the GPU, else its CPU twin (bilinear taps either way).
Result<Bytes> run_distortion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DistortionParameters& parameters);

}  // namespace qv::effects
