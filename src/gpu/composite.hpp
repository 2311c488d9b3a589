// The layer composite kernel (twelve blend modes, opacity, channel gates) and its CPU twin.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct ChannelOpacity {
  float red = 1, green = 1, blue = 1, alpha = 1;
};

Result<GpuLayerBuffer> encode_composite_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                             CommandEncoder& encoder, const BufferHandle& base,
                                             const BufferHandle& overlay, uint32_t width, uint32_t height,
                                             uint32_t mode_id, float opacity, ChannelOpacity channels);

// The overlay through a mask's picture (`mask`, sampled as the params say) composited over the
// base: the mask pass and the composite in one.
Result<GpuLayerBuffer> encode_masked_composite_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                    CommandEncoder& encoder, const BufferHandle& base,
                                                    const BufferHandle& overlay, const BufferHandle& mask,
                                                    const MaskedCompositeParams& params);

Result<GpuLayerBuffer> composite_layers_gpu(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            const BufferHandle& base, const BufferHandle& overlay, uint32_t width,
                                            uint32_t height, uint32_t mode_id, float opacity, ChannelOpacity channels);

// CPU twin of one pixel.
uint32_t composite_pixel_cpu(const CompositeParams& params, uint32_t base, uint32_t overlay);

}  // namespace qv::gpu
