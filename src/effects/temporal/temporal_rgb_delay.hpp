// Temporal RGB delay: each colour channel taken from a frame of its own lag. The record, the kernel
// block it fills and the effect's entry.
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
struct TemporalRgbDelayParameters {
  float redLag = 0;
  float greenLag = 0.45f;
  float blueLag = 0.85f;
  float shiftX = 0;
  std::string shiftXUnit = "%";
  float shiftY = 0;
  std::string shiftYUnit = "%";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalRgbDelayParameters*);

Result<TemporalRgbDelayParameters, json::JsonError> temporal_rgb_delay_parameters_from_value(
    const json::Value& parameters);

// The two-frame kernel's block at this frame size.
gpu::TemporalParams build_rgb_delay_gpu_params(const TemporalRgbDelayParameters& p, std::uint32_t width,
                                               std::uint32_t height);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_rgb_delay_effect(const CpuEffectCall& call,
                                                      const TemporalRgbDelayParameters& parameters);

}  // namespace qv::effects
