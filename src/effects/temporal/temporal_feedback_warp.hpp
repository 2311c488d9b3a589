// Temporal feedback warp: the previous output fed back through a zoom, rotation or shift. The
// record, the kernel block it fills and the effect's entry.
#pragma once

#include <string>

#include "effects/effect_call.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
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

// The two-frame kernel's block at this frame size.
gpu::TemporalParams build_feedback_warp_gpu_params(const TemporalFeedbackWarpParameters& p, std::uint32_t width,
                                                   std::uint32_t height);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_feedback_warp_effect(const CpuEffectCall& call,
                                                          const TemporalFeedbackWarpParameters& parameters);

}  // namespace qv::effects
