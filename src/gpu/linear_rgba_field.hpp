// Linear-light RGBA fields (four f32 a pixel, row-major) on the GPU: axis blur, directional
// blur, block downsample and bilinear upsample, with their CPU twins.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

namespace linear_rgba_field {

using Texel = std::array<float, 4>;

}  // namespace linear_rgba_field

// `kernel` is the "linear_rgba_field" set; `weights` holds 2 x radius + 1 values. The record_
// forms record into the caller's encoder; the others submit an encoder of their own.
Result<BufferHandle> record_linear_rgba_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                             CommandEncoder& encoder, const BufferHandle& input, uint32_t width,
                                             uint32_t height, uint32_t radius, uint32_t axis,
                                             std::span<const float> weights);
Result<BufferHandle> record_linear_rgba_directional_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                                         CommandEncoder& encoder, const BufferHandle& input,
                                                         uint32_t width, uint32_t height, uint32_t radius, float dx,
                                                         float dy, std::span<const float> weights);
// `kernel` is the "linear_rgba_field.resize" set; the output is out_width x out_height.
Result<BufferHandle> record_linear_rgba_resize(const KernelPipelines& kernel, const GpuContext& ctx,
                                               CommandEncoder& encoder, const BufferHandle& input,
                                               const FieldResizeParams& params, FieldResize mode);

Result<BufferHandle> blur_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx,
                                            const BufferHandle& input, uint32_t width, uint32_t height, uint32_t radius,
                                            uint32_t axis, std::span<const float> weights);

Result<BufferHandle> blur_linear_rgba_field_directional(const KernelPipelines& kernel, const GpuContext& ctx,
                                                        const BufferHandle& input, uint32_t width, uint32_t height,
                                                        uint32_t radius, float dx, float dy,
                                                        std::span<const float> weights);

// `kernel` is the "linear_rgba_field.resize" set; the output is out_width x out_height.
Result<BufferHandle> resize_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx,
                                              const BufferHandle& input, const FieldResizeParams& params,
                                              FieldResize mode);

// CPU twins; `out` holds the output size (zeros from an empty input).
void blur_linear_rgba_field_cpu(const AxisBlurParams& params, std::span<const float> weights,
                                const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out);
void blur_linear_rgba_field_directional_cpu(const DirectionalBlurParams& params, std::span<const float> weights,
                                            const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out);
void resize_linear_rgba_field_cpu(const FieldResizeParams& params, FieldResize mode, const linear_rgba_field::Texel* in,
                                  linear_rgba_field::Texel* out);
// Output rows [y0, y1) of the same.
void blur_linear_rgba_field_cpu_rows(const AxisBlurParams& params, std::span<const float> weights,
                                     const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out, uint32_t y0,
                                     uint32_t y1);
void blur_linear_rgba_field_directional_cpu_rows(const DirectionalBlurParams& params, std::span<const float> weights,
                                                 const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out,
                                                 uint32_t y0, uint32_t y1);
void resize_linear_rgba_field_cpu_rows(const FieldResizeParams& params, FieldResize mode,
                                       const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out, uint32_t y0,
                                       uint32_t y1);

}  // namespace qv::gpu
