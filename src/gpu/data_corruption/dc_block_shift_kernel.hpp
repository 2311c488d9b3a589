// The DC block shift kernels: line totals and their carry scan (when errors carry from line to
// line), the running offset of each block along its line, and the recompose of every pixel.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct DcBlockShiftParams {
  uint32_t width = 0, height = 0;
  uint32_t block_size = 1;
  uint32_t blocks_x = 1, blocks_y = 1;
  uint32_t error_rate_q = 0;
  int32_t error_amp = 0;
  uint32_t reset_each_row = 1;
  uint32_t seed = 0;
  uint32_t block_major_x = 1, block_forward = 1, block_n_lines = 0;
  float block_slope = 0, block_line_off = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(DcBlockShiftParams) == 64);

// Records the passes into the caller's encoder; `minor_offsets` holds one entry per major step
// of the block grid (blocks_x entries when the block lines run along x, else blocks_y).
Result<GpuLayerBuffer> dispatch_dc_block_shift_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                      CommandEncoder& encoder, const DcBlockShiftParams& params,
                                                      std::span<const int32_t> minor_offsets,
                                                      const BufferHandle& input);

}  // namespace qv::gpu
