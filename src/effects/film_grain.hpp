// The film grain effect's parameters: seeded grain of a size, colour and tonal weighting.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qv::effects
