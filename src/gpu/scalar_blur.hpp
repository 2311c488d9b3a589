// Scalar fields (one f32 a pixel, row-major) on the GPU: axis blur, directional blur and
// block resize, the Gaussian weight rule, the blur through a reduced copy, and a round trip
// that falls back to its input; with CPU twins.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct ScalarBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t axis = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(ScalarBlurParams) == 16);

struct ScalarDirParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t _pad0 = 0;
  float dx = 0;
  float dy = 0;
  float _pad1 = 0;
  float _pad2 = 0;
};
static_assert(sizeof(ScalarDirParams) == 32);

struct ScalarResizeParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t sx = 1;  // block factors, read by the downsample only
  uint32_t sy = 1;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(ScalarResizeParams) == 32);

enum class ScalarResize { Downsample, Upsample };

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
Result<BufferHandle> dispatch_scalar_blur_resident(const KernelPipelines& kernel, const GpuContext& ctx, CommandEncoder& encoder,
                                                   const ScalarBlurParams& params, const BufferHandle& input,
                                                   std::span<const float> weights);

// Horizontal then vertical in one encoder, submitted.
Result<BufferHandle> encode_separable_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx, uint32_t width,
                                                  uint32_t height, const BufferHandle& input, const BlurWeights& horizontal,
                                                  const BlurWeights& vertical);

// Block factors above 1 blur a reduced copy with sigma / block (at least 0.5) and enlarge it.
Result<BufferHandle> encode_scaled_scalar_blur(const KernelPipelines& blur, const KernelPipelines& resize,
                                               const GpuContext& ctx, const BufferHandle& input, uint32_t width,
                                               uint32_t height, float sigma_x, uint32_t block_x, float sigma_y,
                                               uint32_t block_y);

// `kernel` is the "scalar_resize" set; one pass, submitted.
Result<BufferHandle> dispatch_scalar_resize_kernel(const KernelPipelines& kernel, const GpuContext& ctx, ScalarResize mode,
                                                   const BufferHandle& input, const ScalarResizeParams& params,
                                                   const std::string& output_label);

// Blur along the angle (radians); sigma <= 0.5 is a plain copy. `kernel` is the "scalar_dir" set.
Result<BufferHandle> dispatch_scalar_dir_kernel(const KernelPipelines& kernel, const GpuContext& ctx,
                                                const BufferHandle& input, uint32_t width, uint32_t height, float angle,
                                                float sigma);

// Values in, values out; a failed readback logs the fallback and returns the input unchanged.
// Other GPU failures are errors.
Result<std::vector<float>> run_gpu_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                               const ScalarBlurParams& params, std::span<const float> values,
                                               std::span<const float> weights);

// CPU twins; `out` holds the output size (zeros from an empty input).
void scalar_blur_cpu(const ScalarBlurParams& params, std::span<const float> weights, const float* in, float* out);
void scalar_dir_cpu(const ScalarDirParams& params, std::span<const float> weights, const float* in, float* out);
void scalar_resize_cpu(const ScalarResizeParams& params, ScalarResize mode, const float* in, float* out);

}  // namespace qv::gpu
