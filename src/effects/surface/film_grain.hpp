// The film grain effect's parameters: seeded grain of a size, colour and tonal weighting.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct FilmGrainParameters {
  float intensity = 0.15f;
  float grainSize = 0.1f;  // a length
  std::string grainSizeUnit = "%";
  float chromaticity = 0.3f;
  std::uint32_t seed = 0;
  bool monochrome = false;
  std::string weighting = "midtone";
};
const json::RecordDesc& record_desc(const FilmGrainParameters*);

Result<FilmGrainParameters, json::JsonError> film_grain_parameters_from_value(const json::Value& parameters);

// The kernel's block (intensity and chromaticity held to 0..1, the grain cell at least one
// pixel), the image unchanged for no intensity, or "Unknown weighting: <text>".
Result<PerPixelSetup> film_grain_per_pixel_params(const FilmGrainParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel; there is no CPU form ("Film grain requires a GPU adapter: …").
Result<Bytes> run_film_grain_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const FilmGrainParameters& parameters);

}  // namespace qv::effects
