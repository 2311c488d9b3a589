// The watercolour composite pass over the source, its softened copy and the wash and edge masks.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct WatercolorParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t steps = 7;  // posterise levels, 2..32
  uint32_t pad0 = 0;
  float power = 0;          // how far the paint moves to the posterised copy, 0..1
  float edge_strength = 0;  // 0..1
  float brightness = 0;     // -0.5..0.5 of full scale
  float mix_value = 1;
  float paper_grain = 0;  // 0..1, as the four below
  float granulation = 0;
  float pigment_pooling = 0;
  float wet_edge = 0;
  float bloom = 0;
  uint32_t noise_octaves = 0;  // above 2 adds the paper's fine fibres
  uint32_t pad1 = 0;
  uint32_t pad2 = 0;
};
static_assert(sizeof(WatercolorParams) == 64);

struct WatercolorInputs {
  BufferHandle source, softened, wash_mask, edge_mask;
};

// Records the pass into the caller's encoder.
Result<BufferHandle> dispatch_watercolor_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                CommandEncoder& encoder, const WatercolorParams& params,
                                                const WatercolorInputs& inputs);

}  // namespace qv::gpu
