// Scalar fields (one f32 a pixel, row-major) on the GPU: axis blur, directional blur and
// block resize, the Gaussian weight rule, the blur through a reduced copy, and a round trip
// that falls back to its input; with CPU twins.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

inline constexpr uint32_t kAxisBlurRadiusCap = 200;
inline constexpr uint32_t kDirectionalBlurRadiusCap = 300;

struct BlurWeights {
  uint32_t radius = 0;
  std::vector<float> weights;  // 2 x radius + 1, normalised
};

// radius = ceil(3 sigma) within 1..cap. A sigma that is not positive gives the identity
// [0, 1, 0]: its raw weights would be undefined.
BlurWeights gaussian_blur_weights(float sigma, uint32_t cap);

Result<BufferHandle> create_scalar_field_buffer(const GpuContext& ctx, std::span<const float> values);

// Records one axis pass into the caller's encoder; `kernel` is the "scalar_blur" set.
Result<BufferHandle> dispatch_scalar_blur_resident(const KernelPipelines& kernel, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const AxisBlurParams& params,
                                                   const BufferHandle& input, std::span<const float> weights);

// Horizontal then vertical in one encoder, submitted.
Result<BufferHandle> encode_separable_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx, uint32_t width,
                                                  uint32_t height, const BufferHandle& input,
                                                  const BlurWeights& horizontal, const BlurWeights& vertical);

// Block factors above 1 blur a reduced copy with sigma / block (at least 0.5) and enlarge it.
Result<BufferHandle> encode_scaled_scalar_blur(const KernelPipelines& blur, const KernelPipelines& resize,
                                               const GpuContext& ctx, const BufferHandle& input, uint32_t width,
                                               uint32_t height, float sigma_x, uint32_t block_x, float sigma_y,
                                               uint32_t block_y);

// `kernel` is the "scalar_resize" set; one pass, submitted.
Result<BufferHandle> dispatch_scalar_resize_kernel(const KernelPipelines& kernel, const GpuContext& ctx,
                                                   FieldResize mode, const BufferHandle& input,
                                                   const FieldResizeParams& params, const std::string& output_label);

// Blur along the angle (radians); sigma <= 0.5 is a plain copy. `kernel` is the "scalar_dir" set.
Result<BufferHandle> dispatch_scalar_dir_kernel(const KernelPipelines& kernel, const GpuContext& ctx,
                                                const BufferHandle& input, uint32_t width, uint32_t height, float angle,
                                                float sigma);

// Values in, values out; a failed readback logs the fallback and returns the input unchanged.
// Other GPU failures are errors.
Result<std::vector<float>> run_gpu_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                               const AxisBlurParams& params, std::span<const float> values,
                                               std::span<const float> weights);

// CPU twins; `out` holds the output size (zeros from an empty input).
void scalar_blur_cpu(const AxisBlurParams& params, std::span<const float> weights, const float* in, float* out);
// Rows [y0, y1) of the same.
void scalar_blur_cpu_rows(const AxisBlurParams& params, std::span<const float> weights, const float* in, float* out,
                          uint32_t y0, uint32_t y1);
void scalar_dir_cpu(const DirectionalBlurParams& params, std::span<const float> weights, const float* in, float* out);
void scalar_dir_cpu_rows(const DirectionalBlurParams& params, std::span<const float> weights, const float* in, float* out,
                         uint32_t y0, uint32_t y1);
void scalar_resize_cpu(const FieldResizeParams& params, FieldResize mode, const float* in, float* out);
// Output rows [y0, y1) of the same.
void scalar_resize_cpu_rows(const FieldResizeParams& params, FieldResize mode, const float* in, float* out, uint32_t y0,
                            uint32_t y1);

}  // namespace qv::gpu
