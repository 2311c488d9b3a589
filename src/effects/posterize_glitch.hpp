// Posterize glitch, of the data-corruption family: each channel posterized to its own levels,
// with shifted bands. The record only; the effect reads it.
#pragma once

#include <cstdint>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Level counts are kept as read, 0 and 1 included; the effect limits them.
struct PosterizeGlitchParameters {
  std::uint32_t rLevels = 6;
  std::uint32_t gLevels = 6;
  std::uint32_t bLevels = 6;
  float bandShift = 0;
  float contour = 0;
};
const json::RecordDesc& record_desc(const PosterizeGlitchParameters*);

Result<PosterizeGlitchParameters, json::JsonError> posterize_glitch_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
