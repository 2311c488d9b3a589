// Linear-light RGBA fields (four f32 a pixel, row-major) on the GPU: axis blur, directional
// blur, block downsample and bilinear upsample, with their CPU twins.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

namespace linear_rgba_field {

struct BlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t axis = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(BlurParams) == 16);

struct DirectionalParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t _pad0 = 0;
  float dx = 0;
  float dy = 0;
  float _pad1 = 0;
  float _pad2 = 0;
};
static_assert(sizeof(DirectionalParams) == 32);

struct ResizeParams {
  uint32_t src_width = 0;
  uint32_t src_height = 0;
  uint32_t dst_width = 0;
  uint32_t dst_height = 0;
  uint32_t scale_x = 1;  // block size of the downsample
  uint32_t scale_y = 1;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(ResizeParams) == 32);

enum class Resize { Downsample, Upsample };

using Texel = std::array<float, 4>;

}  // namespace linear_rgba_field

// One pass over `buffers` in binding order, dispatched over width x height, submitted.
Status<> encode_linear_rgba_field_pass(const GpuContext& ctx, const KernelPipelines& kernel, std::string_view entry,
                                       std::vector<BufferHandle> buffers, uint32_t width, uint32_t height);

// `kernel` is the "linear_rgba_field" set; `weights` holds 2 x radius + 1 values.
Result<BufferHandle> blur_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx, const BufferHandle& input,
                                            uint32_t width, uint32_t height, uint32_t radius, uint32_t axis,
                                            std::span<const float> weights);

Result<BufferHandle> blur_linear_rgba_field_directional(const KernelPipelines& kernel, const GpuContext& ctx,
                                                        const BufferHandle& input, uint32_t width, uint32_t height,
                                                        uint32_t radius, float dx, float dy, std::span<const float> weights);

// `kernel` is the "linear_rgba_field.resize" set; the output is dst_width x dst_height.
Result<BufferHandle> resize_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx, const BufferHandle& input,
                                              const linear_rgba_field::ResizeParams& params, linear_rgba_field::Resize mode);

// CPU twins; `out` holds the output size (zeros from an empty input).
void blur_linear_rgba_field_cpu(const linear_rgba_field::BlurParams& params, std::span<const float> weights,
                                const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out);
void blur_linear_rgba_field_directional_cpu(const linear_rgba_field::DirectionalParams& params,
                                            std::span<const float> weights, const linear_rgba_field::Texel* in,
                                            linear_rgba_field::Texel* out);
void resize_linear_rgba_field_cpu(const linear_rgba_field::ResizeParams& params, linear_rgba_field::Resize mode,
                                  const linear_rgba_field::Texel* in, linear_rgba_field::Texel* out);

}  // namespace qv::gpu
