// Temporal time shear: rows or columns taken from progressively older frames. The record only;
// the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalTimeShearParameters {
  std::string orientation = "vertical";
  std::uint32_t depth = 8;
  float amount = 1;
  float phase = 0;
  float blend = 0.75f;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalTimeShearParameters*);

Result<TemporalTimeShearParameters, json::JsonError> temporal_time_shear_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
