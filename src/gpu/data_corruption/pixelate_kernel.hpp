// The pixelate kernel: per-pixel axis cells resolved on the host, then the centre copy or the
// block mean (computed once per block, then broadcast) in one submission.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PixelateParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sample_mode = 0;  // 0 mean, 1 centre
  uint32_t _pad0 = 0;
};
static_assert(sizeof(PixelateParams) == 16);

// One pixel's block along one axis: the pixel range the block touches, its centre pixel and the
// first pixel of its span.
struct AxisCell {
  uint32_t lo = 0, hi = 0, centre = 0, span_start = 0;
};
static_assert(sizeof(AxisCell) == 16);

Result<GpuLayerBuffer> dispatch_pixelate_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                const PixelateParams& params, const BufferHandle& input,
                                                std::span<const AxisCell> columns, std::span<const AxisCell> rows);

// Upload, dispatch and read back on the shared device; no device or registry is an error text.
Result<std::vector<uint8_t>> run_pixelate_kernel(const PixelateParams& params, std::span<const uint8_t> pixels,
                                                 std::span<const AxisCell> columns, std::span<const AxisCell> rows);

}  // namespace qv::gpu
