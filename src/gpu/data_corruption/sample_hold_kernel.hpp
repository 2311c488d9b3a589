// The sample-and-hold kernel: one invocation per sheared scan line, with its 96-byte parameter
// block and the table of each major step's minor offset.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct SampleHoldParams {
  uint32_t width = 0, height = 0;
  uint32_t major_x = 1, forward = 1;
  uint32_t n_lines = 0;
  uint32_t hold_thr = 0, hold_coin = 0, max_hold = 1, seed = 0;
  float slope = 0, line_off = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
  uint32_t luma_min = 0, luma_max = 255;
  uint32_t decay = 0, warmth = 0, head_gain = 0, length_by_luma = 0;
  uint32_t _pad2 = 0, _pad3 = 0, _pad4 = 0, _pad5 = 0, _pad6 = 0;
};
static_assert(sizeof(SampleHoldParams) == 96);

// Records the pass into the caller's encoder; `minor_offsets` holds one entry per major step
// (width entries when the lines run along x, else height). The output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_sample_hold_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const SampleHoldParams& params,
                                                   std::span<const int32_t> minor_offsets, const BufferHandle& input);

}  // namespace qv::gpu
