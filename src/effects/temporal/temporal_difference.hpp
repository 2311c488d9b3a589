// Temporal difference: what changed since the previous frame. The record, the kernel block it fills
// and the effect's entry.
#pragma once

#include "effects/effect_call.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalDifferenceParameters {
  float threshold = 0.08f;
  float gain = 4;
  float blend = 1;
  bool colorize = true;
  bool invert = false;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalDifferenceParameters*);

Result<TemporalDifferenceParameters, json::JsonError> temporal_difference_parameters_from_value(
    const json::Value& parameters);

// The two-frame kernel's block at this frame size.
gpu::TemporalParams temporal_difference_gpu_params(const TemporalDifferenceParameters& p, std::uint32_t width,
                                                   std::uint32_t height);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_difference_effect(const CpuEffectCall& call,
                                                       const TemporalDifferenceParameters& parameters);

}  // namespace qv::effects
