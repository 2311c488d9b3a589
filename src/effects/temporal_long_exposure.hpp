// Temporal long exposure: a number of earlier frames accumulated into one. The record only; the
// effect reads it.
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
struct TemporalLongExposureParameters {
  std::uint32_t frames = 8;
  float decay = 0.86f;
  float blend = 0.75f;
  float exposure = 1;
  std::string mode = "average";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalLongExposureParameters*);

Result<TemporalLongExposureParameters, json::JsonError> temporal_long_exposure_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
