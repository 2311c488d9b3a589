// The puppet warp's drawing on the GPU: the deformed mesh, binned into 32 x 32 tiles on the host,
// drawn backwards in one pass. The CPU twin is effects::draw_puppet_warp.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PuppetWarpParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t triangle_count = 0;
  uint32_t bilinear = 1;
};
static_assert(sizeof(PuppetWarpParams) == 16);

// 16 floats a triangle: deformed A, B; deformed C, depth, 0; rest A, B; rest C, 0, 0.
inline constexpr std::size_t kPuppetTriangleFloats = 16;

// `triangles` holds triangle_count records in depth order, `tiles` their binning over the image.
Result<GpuLayerBuffer> dispatch_puppet_warp_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const PuppetWarpParams& params,
                                                   std::span<const float> triangles, std::span<const uint32_t> tiles,
                                                   const BufferHandle& input);

}  // namespace qv::gpu
