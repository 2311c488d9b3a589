// Temporal pixel smear: changed pixels smeared along a direction over the frames. The record, the
// kernel block it fills and the effect's entry.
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
struct TemporalPixelSmearParameters {
  float threshold = 0.08f;
  float distance = 4;
  std::string distanceUnit = "%";
  float angle = 0;
  float strength = 0.75f;
  float decay = 0.96f;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPixelSmearParameters*);

Result<TemporalPixelSmearParameters, json::JsonError> temporal_pixel_smear_parameters_from_value(
    const json::Value& parameters);

// The two-frame kernel's block at this frame size.
gpu::TemporalParams build_pixel_smear_gpu_params(const TemporalPixelSmearParameters& p, std::uint32_t width,
                                                 std::uint32_t height);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_pixel_smear_effect(const CpuEffectCall& call,
                                                        const TemporalPixelSmearParameters& parameters);

}  // namespace qv::effects
