// The pixel scatter kernel: clear the accumulator, scatter every source pixel's bytes onto its
// destination with integer atomics, resolve each destination's mean or gap.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct ScatterParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;      // 0 explode, 1 noise, 2 gravity, 3 directional
  uint32_t gap_mode = 0;  // 0 transparent, 1 the source, 2 opaque black
  float amount = 0;       // pixels, never below 0
  float center_x = 0, center_y = 0;
  float dir_x = 1, dir_y = 0;
  float reassembly = 0, spread = 0;  // 0..1
  float inv_scale = 0;
  uint32_t seed = 0;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(ScatterParams) == 64);

// Records the three passes into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_pixel_scatter_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const ScatterParams& params,
                                                     const BufferHandle& input);

}  // namespace qv::gpu
