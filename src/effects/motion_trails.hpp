// Motion trails of the surface family: highlights are smeared into trails along an angle, within
// one frame or, when the record asks for temporal frames, across the frames of an animation.
// Its record is read as given; the set-up resolves the length and interprets the blend word.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct MotionTrailsParameters {
  float angle = 0;   // degrees
  float length = 8;  // a length
  std::string lengthUnit = "%";
  float decay = 0.85f;
  float highlightThreshold = 0.7f;
  float knee = 0.08f;
  float intensity = 1;
  std::uint32_t samples = 64;
  std::string blend = "screen";  // "add" and "additive" add; any other word is screen
  bool usesTemporalFrames = false;
};
const json::RecordDesc& record_desc(const MotionTrailsParameters*);

Result<MotionTrailsParameters, json::JsonError> motion_trails_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
