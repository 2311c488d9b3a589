// Selection masks of the effect set-up: the pixels close in colour to a seed pixel (all of them,
// or the region connected to the seed), and the box blur that feathers a mask.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/bytes.hpp"

namespace qv::effects {

// W x H bytes, 255 where a pixel's squared RGB distance from the seed pixel's is at most
// min(tolerance, 255)^2 (with `contiguous`, only where 4-connected to the seed), else 0. The seed
// is at fractions of the image; an empty image or a short buffer gives an all-zero mask.
std::vector<std::uint8_t> build_color_selection_mask(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t tolerance, bool contiguous, double seed_x,
                                                     double seed_y);

// A horizontal then a vertical box average over 2r + 1 samples, coordinates held to the image,
// each average rounded half away from zero; radius 0 does nothing.
void box_blur_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius);

// The seed's pixel on an axis of n pixels: round(clamp(f, 0, 1) * (n - 1)), 0 below two pixels.
std::uint32_t seed_pixel(double fraction, std::uint32_t n);

}  // namespace qv::effects
