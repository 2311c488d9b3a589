// The temporal data mosh kernel: a block motion search of the current frame against the previous
// one, then the reconstruction from the previous frame along the block vectors.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct TemporalDataMoshParams {
  uint32_t width = 0, height = 0;
  uint32_t block_px = 2;  // at least 2
  int32_t search_px = 0;
  float motion_scale = 1;                      // 0..4
  float residual = 0, trail = 0, refresh = 0;  // 0..1
  uint32_t seed = 0;
  uint32_t blocks_x = 0;  // ceil(width / block_px)
  uint32_t pad0 = 0, pad1 = 0;
};
static_assert(sizeof(TemporalDataMoshParams) == 48);

// Records the search and the reconstruction into the caller's encoder; the output is a new
// layer buffer of the frame's size.
Result<GpuLayerBuffer> dispatch_temporal_data_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                          CommandEncoder& encoder, const TemporalDataMoshParams& params,
                                                          const BufferHandle& current, const BufferHandle& previous);

}  // namespace qv::gpu
