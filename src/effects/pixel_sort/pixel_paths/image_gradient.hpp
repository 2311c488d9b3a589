// The luminance gradient that steers the image-derived path modes: Rec. 709 luminance on the
// 0..255 scale, an optional separable Gaussian blur, then central differences (one-sided at the
// border, still times 0.5).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_paths/vector_field.hpp"

namespace qv::effects::pixel_paths {

// 2r + 1 weights summing to 1.
std::vector<float> gaussian_kernel_1d(std::uint32_t radius, float sigma);

// Per-row passes; each writes rows first_row .. first_row + out.size() / width - 1.
void luminance_pass(std::span<const std::uint8_t> pixels, std::uint32_t channels, std::span<float> out);
void vertical_blur_pass(std::span<const float> source, std::span<const float> kernel, std::uint32_t radius,
                        std::uint32_t width, std::uint32_t height, std::uint32_t first_row, std::span<float> out);
void gradient_pass(std::span<const float> luminance, std::uint32_t width, std::uint32_t height, std::uint32_t first_row,
                   std::span<Vec2> out);

// The whole gradient of RGBA8 pixels; sigma in pixels (0 or less: no blur).
std::vector<Vec2> compute_image_gradient(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                         float sigma);

}  // namespace qv::effects::pixel_paths
