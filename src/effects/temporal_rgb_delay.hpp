// Temporal RGB delay: each colour channel taken from a frame of its own lag. The record only; the
// effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalRgbDelayParameters {
  float redLag = 0;
  float greenLag = 0.45f;
  float blueLag = 0.85f;
  float shiftX = 0;
  std::string shiftXUnit = "%";
  float shiftY = 0;
  std::string shiftYUnit = "%";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalRgbDelayParameters*);

Result<TemporalRgbDelayParameters, json::JsonError> temporal_rgb_delay_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
