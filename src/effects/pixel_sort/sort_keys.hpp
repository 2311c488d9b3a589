// The sort keys of the pixel sort: what a pixel's key is under each sort-by name, and the sort
// of one span by it. Pixels are packed RGBA8 words, red in the low byte.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::effects::pixel_sort {

using PixelSortKey = std::int32_t;
inline constexpr PixelSortKey kKeyHue = 1, kKeyBrightness = 3, kKeyIntensity = 7, kKeyRandom = 11;

// "hue" 1, "saturation" 2, "red" 4, "green" 5, "blue" 6, "intensity" 7, "minimum" 8, "alpha" 9,
// "random" 11, matched whole and case-sensitively; every other name is brightness (3).
PixelSortKey parse_pixel_sort_key(std::string_view name);

// The pixel's value under a key (hue in whole degrees, saturation 0..255, intensity 0..765, …);
// 0 for the keys that have no value (0, 10, random and unknown numbers).
std::int32_t match_mode(std::uint32_t pixel, PixelSortKey mode);

inline std::int32_t pixel_sort_key(std::uint32_t pixel, PixelSortKey mode, std::int32_t direction) {
  return direction * match_mode(pixel, mode);
}

// The largest value a key takes (intensity, r + g + b).
inline constexpr std::int32_t kMaxKey = 765;

// Sorts a span into increasing key order, keeping equal keys in their span order (the order of
// the GPU's index sort, and a valid one wherever the text allows an unstable sort).
void sort_span_pixels(std::span<std::uint32_t> pixels, PixelSortKey mode, std::int32_t direction);

}  // namespace qv::effects::pixel_sort
