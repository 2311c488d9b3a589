// Temporal difference: what changed since the previous frame. The record only; the effect reads
// it.
#pragma once

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalDifferenceParameters {
  float threshold = 0.08f;
  float gain = 4;
  float blend = 1;
  bool colorize = true;
  bool invert = false;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalDifferenceParameters*);

Result<TemporalDifferenceParameters, json::JsonError> temporal_difference_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
