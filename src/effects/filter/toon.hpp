// Toon, of the filter family: the picture posterized to a few tone levels and inked along its
// edges, in three GPU passes (the enhanced toon); there is no CPU form.
#pragma once

#include <cstdint>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "gpu/filter/toon_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the level count is rounded, not limited; the effect limits it.
struct ToonParameters {
  std::uint32_t toonLevels = 5;
  float toonEdgeThreshold = 0.18f;
  float toonEdgeStrength = 0.75f;
};
const json::RecordDesc& record_desc(const ToonParameters*);

Result<ToonParameters, json::JsonError> toon_parameters_from_value(const json::Value& parameters);

// The block at a frame size: levels within 2..16, the edge values within 0..1 and 0..1.5, the
// neighbour consensus and its coherence from the plan's quality (its supersample count).
gpu::EnhancedToonParams toon_gpu_params(const ToonParameters& p, const EffectExecutionPlan& plan, std::uint32_t width,
                                        std::uint32_t height);

// The CPU dispatcher's entry: the passes on the GPU, read back; no GPU is an error.
Result<CpuEffectOutput> run_toon_gpu_lane(const CpuEffectCall& call, const ToonParameters& params);
Result<gpu::GpuLayerBuffer> record_toon_kernel(const ToonParameters& params, const ResidentKernelCall& call);

}  // namespace qv::effects
