// Temporal slit scan: a slit of each frame laid beside the slits of earlier ones. The record, the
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
struct TemporalSlitScanParameters {
  std::string orientation = "horizontal";
  float position = 0.5f;
  float width = 0.18f;
  float softness = 0.08f;
  float phase = 0;
  float blend = 1;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalSlitScanParameters*);

Result<TemporalSlitScanParameters, json::JsonError> temporal_slit_scan_parameters_from_value(
    const json::Value& parameters);

// The two-frame kernel's block at this frame size.
gpu::TemporalParams build_slit_scan_gpu_params(const TemporalSlitScanParameters& p, std::uint32_t width,
                                               std::uint32_t height);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_slit_scan_effect(const CpuEffectCall& call,
                                                      const TemporalSlitScanParameters& parameters);

}  // namespace qv::effects
