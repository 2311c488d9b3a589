// Temporal pixel smear: changed pixels smeared along a direction over the frames. The record only;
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
struct TemporalPixelSmearParameters {
  float threshold = 0.08f;
  float distance = 4;
  std::string distanceUnit = "%";
  float angle = 0;
  float strength = 0.75f;
  float decay = 0.96f;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPixelSmearParameters*);

Result<TemporalPixelSmearParameters, json::JsonError> temporal_pixel_smear_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
