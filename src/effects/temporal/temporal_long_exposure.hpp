// Temporal long exposure: a number of earlier frames accumulated into one. The record, the kernel
// block it fills and the effect's entry.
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
struct TemporalLongExposureParameters {
  std::uint32_t frames = 8;
  float decay = 0.86f;
  float blend = 0.75f;
  float exposure = 1;
  std::string mode = "average";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalLongExposureParameters*);

Result<TemporalLongExposureParameters, json::JsonError> temporal_long_exposure_parameters_from_value(
    const json::Value& parameters);

// The history kernel's block at this frame size with `available` earlier frames (its ring
// fields 0).
gpu::TemporalHistoryParams build_long_exposure_gpu_params(const TemporalLongExposureParameters& p, std::uint32_t width,
                                                          std::uint32_t height, std::uint32_t available);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_long_exposure_effect(const CpuEffectCall& call,
                                                          const TemporalLongExposureParameters& parameters);

}  // namespace qv::effects
