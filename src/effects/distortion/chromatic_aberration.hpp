// Chromatic aberration, of the distortion family: the colour channels sampled apart along a
// direction or radially from a centre, through the per-pixel kernel's chromatic aberration.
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

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct ChromaticAberrationParameters {
  float strength = 0.5f;
  std::string strengthUnit = "%";
  bool radial = false;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 0;
  std::string sampleMode = "continuous";
  std::uint32_t samples = 64;
};
const json::RecordDesc& record_desc(const ChromaticAberrationParameters*);

Result<ChromaticAberrationParameters, json::JsonError> chromatic_aberration_parameters_from_value(
    const json::Value& parameters);

// The strength as pixels of the shorter side, the centre as pixels and the angle in radians; the
// input unchanged when the strength is within 1e-6 pixels of none (or no number).
Result<PerPixelSetup> chromatic_aberration_per_pixel_params(const ChromaticAberrationParameters& parameters,
                                                            std::uint32_t width, std::uint32_t height,
                                                            float render_scale);

Result<Bytes> run_chromatic_aberration_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const ChromaticAberrationParameters& parameters);

}  // namespace qv::effects
