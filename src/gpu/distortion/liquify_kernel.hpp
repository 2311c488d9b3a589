// The liquify warp on the GPU: every pixel sums its anchors' displacements, then samples through
// the edge mode. The CPU twin is effects::apply_liquify_effect.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct LiquifyParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t anchor_count = 0;
  uint32_t boundary = 0;  // 0 clamp, 1 wrap, 2 mirror
  uint32_t bilinear = 1;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(LiquifyParams) == 32);

struct LiquifyAnchorGpu {
  uint32_t kind = 0;  // 0 forward warp, 1 twirl, 2 pucker, 3 bloat
  uint32_t _meta[3] = {0, 0, 0};
  float center_x = 0, center_y = 0, push_x = 0, push_y = 0;
  float strength = 0, inv_two_sigma_sq = 0, taper_start_sq = 0, cutoff_sq = 0;
};
static_assert(sizeof(LiquifyAnchorGpu) == 48);

// `anchors` holds anchor_count records.
Result<GpuLayerBuffer> dispatch_liquify_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                               CommandEncoder& encoder, const LiquifyParams& params,
                                               std::span<const LiquifyAnchorGpu> anchors, const BufferHandle& input);

}  // namespace qv::gpu
