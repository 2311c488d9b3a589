// Temporal phosphor persistence: bright parts glowing on over the next frames as on a CRT. The
// record, the kernel block it fills and the effect's entry.
#pragma once

#include <cstdint>

#include "effects/effect_call.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalPhosphorPersistenceParameters {
  std::uint32_t frames = 8;
  float threshold = 0.22f;
  float decay = 0.86f;
  float intensity = 0.9f;
  float blend = 0.75f;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPhosphorPersistenceParameters*);

Result<TemporalPhosphorPersistenceParameters, json::JsonError> temporal_phosphor_persistence_parameters_from_value(
    const json::Value& parameters);

// The history kernel's block at this frame size with `available` earlier frames (its ring
// fields 0).
gpu::TemporalHistoryParams build_phosphor_persistence_gpu_params(const TemporalPhosphorPersistenceParameters& p,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t available);

// The effect on the frame and its site's earlier frames: a copy of the frame without one of its
// size, else the kernel on the GPU, else its CPU twin.
Result<CpuEffectOutput> run_temporal_phosphor_persistence_effect(
    const CpuEffectCall& call, const TemporalPhosphorPersistenceParameters& parameters);

}  // namespace qv::effects
