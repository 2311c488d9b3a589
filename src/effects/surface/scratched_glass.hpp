// Scratched glass of the surface family: scratches that refract and disperse the picture, lit
// and tinted. Its record is read as given; the set-up resolves the lengths.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct ScratchedGlassParameters {
  float scratchAngle = 18;  // degrees
  float scratchDensity = 0.72f;
  float scratchLength = 9;  // a length
  std::string scratchLengthUnit = "%";
  float scratchWidth = 0.12f;  // a length
  std::string scratchWidthUnit = "%";
  float scratchRoughness = 0.58f;
  float scratchRefraction = 0.32f;  // a length
  std::string scratchRefractionUnit = "%";
  float scratchDispersion = 0.18f;
  float scratchHaze = 0.08f;
  std::array<std::uint8_t, 4> scratchTint = {236, 246, 255, 255};
  float scratchLightAngle = 138;  // degrees
  float scratchSpecular = 0.6f;
  float scratchAmbient = 0.78f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const ScratchedGlassParameters*);

Result<ScratchedGlassParameters, json::JsonError> scratched_glass_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: lengths in pixels (percent of the shorter side), the width at
// least 0.35 and the length at least 1, both held to 2^24; angles in radians; the controls held
// to 0..1. Unchanged when there is no haze and no scratch can show, and for an empty frame.
Result<PerPixelSetup> scratched_glass_per_pixel_params(const ScratchedGlassParameters& parameters, std::uint32_t width,
                                                       std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel; without a GPU "Scratched Glass requires a GPU adapter: …".
Result<Bytes> run_scratched_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const ScratchedGlassParameters& parameters);

}  // namespace qv::effects
