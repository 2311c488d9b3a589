// Temporal feedback warp: the previous output fed back through a zoom, rotation or shift. The
// record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalFeedbackWarpParameters {
  std::string warpMode = "radial";
  float feedback = 0.72f;
  float zoom = 1.015f;
  float rotation = 0;
  float offsetX = 0;
  std::string offsetXUnit = "%";
  float offsetY = 0;
  std::string offsetYUnit = "%";
  float linearDistance = 4;
  std::string linearDistanceUnit = "%";
  float angle = 0;
  float decay = 0.96f;
  float mix = 1;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalFeedbackWarpParameters*);

Result<TemporalFeedbackWarpParameters, json::JsonError> temporal_feedback_warp_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
