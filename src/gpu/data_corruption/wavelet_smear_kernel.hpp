// The wavelet smear kernels: the source into signed coefficient planes, the forward lifts of
// each level, the smear gather, the inverse lifts from the coarsest level and the store, every
// pass reading one scratch plane set and writing the other.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct WaveletSmearParams {
  uint32_t width = 0, height = 0;
  uint32_t levels = 1;      // 1..3
  uint32_t smear_mode = 0;  // 0 directional, 1 noise
  float smear_px = 0;
  float dir_x = 1, dir_y = 0;
  float level_falloff = 0;
  uint32_t include_approx = 0;
  uint32_t seed = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(WaveletSmearParams) == 48);

// One pass's region and direction: the level's active region and which plane set it reads.
struct WaveletSmearPassParams {
  uint32_t active_w = 0, active_h = 0;
  uint32_t level = 0;
  uint32_t in_is_a = 1;
};
static_assert(sizeof(WaveletSmearPassParams) == 16);

// Records every pass into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_wavelet_smear_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const WaveletSmearParams& params,
                                                     const BufferHandle& input);

}  // namespace qv::gpu
