// HSV desync, of the data-corruption family: hue, saturation and value pulled apart. The record
// only; the effect reads it.
#pragma once

#include <cstdint>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the hue shift is not wrapped and a negative saturation scale is kept.
struct HsvDesyncParameters {
  float hueShift = 0;
  float satScale = 1;
  std::uint32_t valLevels = 0;
  float hueSweep = 0;
};
const json::RecordDesc& record_desc(const HsvDesyncParameters*);

Result<HsvDesyncParameters, json::JsonError> hsv_desync_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
