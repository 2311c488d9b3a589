// The block sort kernel: one workgroup per N x N block, each channel's Walsh-Hadamard
// coefficients reordered along the host's sequency table, in the CPU lane's integers.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct BlockSortParams {
  uint32_t width = 0, height = 0;
  uint32_t block_n = 2, log2_n = 1;
  uint32_t blocks_x = 1, blocks_y = 1;
  uint32_t sort_mode = 0, descending = 0, include_dc = 0, seed = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(BlockSortParams) == 48);

// Whether the block grid fits one dispatch.
bool block_sort_dispatchable(const BlockSortParams& params);

// Records the pass into the caller's encoder; `sequency` holds block_n² entries. The output is a
// new layer buffer.
Result<GpuLayerBuffer> dispatch_block_sort_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const BlockSortParams& params,
                                                  std::span<const uint32_t> sequency, const BufferHandle& input);

}  // namespace qv::gpu
