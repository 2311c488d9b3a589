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

void rgba_blur_cpu_rows(const AxisBlurParams& params, std::span<const float> weights, const uint32_t* in, uint32_t* out,
                        uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
