// Temporal motion trails: highlights leave decaying trails across the frames of an animation.
// Its record is the motion trails record without samples and blend; read as given, the set-up
// resolves the length.
#pragma once

#include <string>

#include "effects/effect_call.hpp"
#include "effects/surface/motion_trails.hpp"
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

// The motion trails record of either effect as the temporal trails read it.
TemporalMotionTrailsParameters motion_trails_to_temporal(const MotionTrailsParameters& p);

// The temporal trails' gather block (mode 5, 24 taps): the trails of the frame, then what the
// previous frame had brighter screened in by the decay; with no trails to draw only the latter.
gpu::DirGatherParams temporal_motion_trails_gather_params(const TemporalMotionTrailsParameters& p, std::uint32_t width,
                                                          std::uint32_t height);

// The effect against its site's previous frame (the frame itself in its place when there is none
// of its size); GPU only, a failed read-back is an error.
Result<CpuEffectOutput> run_temporal_motion_trails_effect(const CpuEffectCall& call,
                                                          const TemporalMotionTrailsParameters& parameters);

}  // namespace qv::effects
