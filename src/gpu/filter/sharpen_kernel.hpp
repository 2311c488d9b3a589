// The unsharp mask on the GPU: the separable RGBA blur, then the sharpen kernel against it.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct SharpenParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
  float amount = 0;     // the factor the difference from the blur is added with
  float threshold = 0;  // 0..255: smaller largest differences leave the pixel
  float _pad2 = 0;
  float _pad3 = 0;
};
static_assert(sizeof(SharpenParams) == 32);

// Records the blur (2 x radius + 1 weights) and the sharpen pass into the caller's encoder.
Result<GpuLayerBuffer> dispatch_sharpen_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                               CommandEncoder& encoder, const SharpenParams& params, uint32_t radius,
                                               std::span<const float> weights, const BufferHandle& input);

}  // namespace qv::gpu
