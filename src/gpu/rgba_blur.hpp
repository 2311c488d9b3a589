// One axis pass of the separable RGBA blur, and its CPU twin.
#pragma once

#include <span>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// `weights` holds 2 x radius + 1 values; records one pass in its own encoder and submits.
Result<GpuLayerBuffer> encode_rgba_blur(const KernelPipelines& pipelines, const GpuContext& ctx,
                                        const AxisBlurParams& params, const BufferHandle& input,
                                        std::span<const float> weights);

// Horizontal, then vertical on its result, recorded into the caller's encoder with the same
// 2 x radius + 1 weights; the intermediate is released with the encoder's references.
Result<GpuLayerBuffer> record_separable_rgba_blur(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, uint32_t width, uint32_t height,
                                                  const BufferHandle& input, uint32_t radius,
                                                  std::span<const float> weights);

void rgba_blur_cpu_rows(const AxisBlurParams& params, std::span<const float> weights, const uint32_t* in, uint32_t* out,
                        uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
