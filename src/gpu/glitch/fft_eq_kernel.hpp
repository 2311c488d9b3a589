// FFT EQ on the GPU: the grid's colour into complex planes, the 2-D FFT, the band gains and
// phase scramble, the inverse FFT and the real part back to bytes, in the caller's encoder. The
// stage lists and scratch buffers are built once per grid size.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct FftEqParams {
  uint32_t width = 0, height = 0;  // the grid
  uint32_t band_count = 1;
  uint32_t use_log_spacing = 1;
  float window_falloff = 0, phase_scramble = 0;
  int32_t phase_lo = 0, phase_hi = 0;  // 0-based
  uint32_t phase_seed = 0;
  float gain = 1;
  uint32_t _pad0 = 0, _pad1 = 0;
  float gains[64] = {};  // beyond the band count: 1
};
static_assert(sizeof(FftEqParams) == 304);

// The transform grid: at most 2048 on the longer side, the aspect kept.
void fft_eq_grid(uint32_t width, uint32_t height, uint32_t& grid_width, uint32_t& grid_height);

// `params` carries the band settings; its size fields are set here. The output is a new layer
// buffer of width x height (the input resampled to the grid and back when they differ).
Result<GpuLayerBuffer> encode_fft_eq(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                     CommandEncoder& encoder, FftEqParams params, const BufferHandle& input,
                                     uint32_t width, uint32_t height);

}  // namespace qv::gpu
