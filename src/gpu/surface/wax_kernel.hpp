// The wax kernel's passes: the horizontal half of its coverage-weighted softening, and the
// composite (which does the vertical half itself).
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct WaxParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t blur_radius = 0;  // pixels; 0 leaves the source unsoftened
  uint32_t _pad0 = 0;
  float brightness = 0;     // 0..5
  float aberration_px = 0;  // the red and blue fringe's reach
  float glow = 0;           // 0..2
  float mix_amount = 1;
};
static_assert(sizeof(WaxParams) == 32);

struct WaxInputs {
  BufferHandle source, softened, wax_mask, edge_mask, weights;
};

// Records one pass into the caller's encoder; `horizontal` picks the softening's first half.
Result<BufferHandle> dispatch_wax_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                         CommandEncoder& encoder, const WaxParams& params, const WaxInputs& inputs,
                                         bool horizontal);

}  // namespace qv::gpu
