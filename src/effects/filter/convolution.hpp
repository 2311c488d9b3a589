// The filter effect's convolutions on the CPU: the separable Gaussian and box blurs, the fixed
// 3x3 kernels, the unsharp mask and the per-pixel tone operations. Every operation reads straight
// RGBA8 and returns a new buffer of the input's length; only R, G and B are filtered, alpha is
// the pixel's own. Rows run in parallel; each task writes its own rows only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "utils/bytes.hpp"

namespace qv::effects {

// Blur radii beyond this many pixels are taken as this: 2r + 1 taps of a radius near 2^31
// would neither fit in memory nor finish.
inline constexpr std::int32_t kMaxConvolutionRadius = 2048;

using Kernel3x3 = std::array<float, 9>;  // row-major, top left first

inline constexpr Kernel3x3 kEdgeDetectionKernel = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
inline constexpr Kernel3x3 kSobelKernel = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
inline constexpr Kernel3x3 kPrewittKernel = {5, -3, -3, 5, 0, -3, 5, -3, -3};  // the compass form
inline constexpr Kernel3x3 kEmbossKernel = {-2, -1, 0, -1, 1, 1, 0, 1, 2};
inline constexpr Kernel3x3 kLaplaceKernel = {0, -1, 0, -1, 4, -1, 0, -1, 0};
inline constexpr Kernel3x3 kLegacySharpenKernel = {0, -1, 0, -1, 5, -1, 0, -1, 0};

// sigma = max(r / 3, 0.5); 2r + 1 weights exp(-(i - r)^2 / (2 sigma^2)), summed in order and
// divided by the sum. r below 1 gives the single weight 1.
std::vector<float> gaussian_kernel_weights(std::int32_t radius);

// Horizontal then vertical with clamped taps, each pass rounded to bytes. r < 1: a copy.
Bytes gaussian_blur_rgba_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius);
// The window of 2r + 1 taps summed and scaled by 1 / (2r + 1), horizontal then vertical.
Bytes box_blur_rgba_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius);
// Correlation with clamped neighbours, divided by the weights' sum (1 when it is about 0).
Bytes convolve_3x3_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Kernel3x3& kernel);

// Pixels whose largest channel difference from the Gaussian blur of `radius` reaches
// `threshold` move away from it by `amount`; |amount| about 0 or radius <= 0: a copy.
Bytes unsharp_mask_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius,
                       std::uint8_t threshold, float amount);
// The per-pixel step of the unsharp mask on a source and its blur.
Bytes unsharp_mask_pixels(const Bytes& source, const Bytes& blurred, std::uint32_t width, float threshold,
                          float amount);

Bytes threshold_rgba(const Bytes& pixels, std::uint32_t threshold);
Bytes posterize_rgba(const Bytes& pixels, std::uint8_t levels);
Bytes invert_rgba(const Bytes& pixels);
Bytes solarize_rgba(const Bytes& pixels);

// A channel value stored as a byte: rounded half away from zero, clamped; NaN gives 0.
inline std::uint8_t byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  const int whole = int(v);  // v - whole is exact, so the half is not lost to the sum's rounding
  return std::uint8_t(v - float(whole) >= 0.5f ? whole + 1 : whole);
}

}  // namespace qv::effects
