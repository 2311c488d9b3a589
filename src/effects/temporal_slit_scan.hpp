// Temporal slit scan: a slit of each frame laid beside the slits of earlier ones. The record only;
// the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalSlitScanParameters {
  std::string orientation = "horizontal";
  float position = 0.5f;
  float width = 0.18f;
  float softness = 0.08f;
  float phase = 0;
  float blend = 1;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalSlitScanParameters*);

Result<TemporalSlitScanParameters, json::JsonError> temporal_slit_scan_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
