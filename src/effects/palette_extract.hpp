// A small palette of representative colours from an RGBA8 picture, darkest first: k-means
// (method "kmeans", seeded by a fixed generator, so results repeat) or median cut (any other
// method). Large pictures are sampled at a stride; nearly transparent pixels are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv::effects {

// Colour texts "#rrggbb"; bytes beyond width x height x 4 are ignored.
Result<std::vector<std::string>> extract_palette_from_pixels(std::string_view method, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t count,
                                                             std::span<const std::uint8_t> pixels);

}  // namespace qv::effects
