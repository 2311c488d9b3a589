// Motion trails of the surface family: highlights are smeared into trails along an angle, within
// one frame or, when the record asks for temporal frames, across the frames of an animation.
// Its record is read as given; the set-up resolves the length and interprets the blend word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_call.hpp"
#include "gpu/dir_gather.hpp"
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

// The record at a frame size, as the gather passes consume it.
struct ResolvedMotionTrails {
  float length_px = 0;
  float dir_x = 1, dir_y = 0;
  float decay = 0, highlight_threshold = 0, knee = 0;  // each 0..1
  float intensity = 0;                                 // at least 0
  std::uint32_t samples = 1;                           // 1..256
  bool additive = false;                               // "add" or "additive"
};

// Nothing when the trails would not show: a length under 0.001 px or an intensity under 0.0001.
std::optional<ResolvedMotionTrails> resolve_motion_trails_params(const MotionTrailsParameters& p, std::uint32_t width,
                                                                 std::uint32_t height);

// The gather block of the enhanced trails (mode 4) with at most `sample_cap` taps.
gpu::DirGatherParams motion_trails_gather_params(const ResolvedMotionTrails& r, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t sample_cap);

// The effect on the frame: the enhanced trails with the taps the plan's quality tier allows, or,
// when the record asks for temporal frames, the temporal trails against the previous frame.
Result<CpuEffectOutput> run_motion_trails_effect(const CpuEffectCall& call, const MotionTrailsParameters& parameters);

}  // namespace qv::effects
