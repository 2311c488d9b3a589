// Temporal motion trails: highlights leave decaying trails across the frames of an animation.
// Its record is the motion trails record without samples and blend; read as given, the set-up
// resolves the length.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct TemporalMotionTrailsParameters {
  float angle = 0;   // degrees
  float length = 8;  // a length
  std::string lengthUnit = "%";
  float decay = 0.85f;
  float highlightThreshold = 0.7f;
  float knee = 0.08f;
  float intensity = 1;
  bool usesTemporalFrames = false;
};
const json::RecordDesc& record_desc(const TemporalMotionTrailsParameters*);

Result<TemporalMotionTrailsParameters, json::JsonError> temporal_motion_trails_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
