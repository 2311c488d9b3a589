// The temporal pixel sort on the GPU: along every row or column, the runs of pixels that changed
// since the previous frame are sorted by the previous frame's luma (a stable segmented merge
// sort) and the current frame is blended toward that order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct TemporalPixelSortParams {
  uint32_t width = 0, height = 0;
  uint32_t interval = 1;  // the longest sorted chunk, at least 1
  uint32_t vertical = 0;  // 1 sorts columns
  float threshold = 0, amount = 0;
  uint32_t reverse = 0;
  uint32_t span = 1;  // rewritten for every merge pass
};
static_assert(sizeof(TemporalPixelSortParams) == 32);

// Records the segment pass, ceil(log2(min(line length, interval))) merge passes and the blend
// pass into `encoder`; the output is a new layer buffer of the frame's size.
Result<GpuLayerBuffer> encode_temporal_pixel_sort(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const TemporalPixelSortParams& params,
                                                  const BufferHandle& current, const BufferHandle& previous);

// Both frames uploaded, the passes in the encoder "temporal_pixel_sort.encoder", submitted and
// read back. No device or kernel, or a failed read-back, answers its reason.
Result<std::vector<uint8_t>> run_temporal_pixel_sort_gpu(const TemporalPixelSortParams& params,
                                                         std::span<const uint8_t> current,
                                                         std::span<const uint8_t> previous);

}  // namespace qv::gpu
