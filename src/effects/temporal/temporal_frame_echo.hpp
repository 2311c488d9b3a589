// Temporal frame echo: a frame from a few renders back blended over the current one. The record,
// the kernel block it fills and the effect's entry.
#pragma once

#include <cstdint>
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
struct TemporalFrameEchoParameters {
  std::uint32_t delay = 3;
  float blend = 0.75f;
  float decay = 0.86f;
  std::string mode = "mix";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalFrameEchoParameters*);

Result<TemporalFrameEchoParameters, json::JsonError> temporal_frame_echo_parameters_from_value(
    const json::Value& parameters);

// The history kernel's block at this frame size with `available` earlier frames (its ring
// fields 0).
gpu::TemporalHistoryParams build_frame_echo_gpu_params(const TemporalFrameEchoParameters& p, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t available);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_frame_echo_effect(const CpuEffectCall& call,
                                                       const TemporalFrameEchoParameters& parameters);

}  // namespace qv::effects
