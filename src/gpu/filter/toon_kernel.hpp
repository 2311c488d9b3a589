// The enhanced toon: three passes over the plan's scratch buffers (the edge field, the inked
// composite in premultiplied linear light, the pack back to sRGB bytes).
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/plan_types.hpp"

namespace qv::gpu {

struct EnhancedToonParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 2;      // 2..16
  uint32_t aa_samples = 1;  // 2 and up: the left and right neighbours agree on the edge; 4 and up also above, below
  float edge_threshold = 0;
  float edge_strength = 0;
  float mix_value = 1;
  float coherence = 0.35f;
};
static_assert(sizeof(EnhancedToonParams) == 32);

// A mix of 0 or less hands the source on unchanged, with no GPU work.
Result<GpuLayerBuffer> encode_enhanced_toon(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const EnhancedToonParams& params,
                                            const EffectExecutionPlan& plan, const BufferHandle& source);

}  // namespace qv::gpu
