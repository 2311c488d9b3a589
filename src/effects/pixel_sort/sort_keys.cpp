/*
 * Turns a sort name into a key number and a packed pixel into a whole number under that key, and
 * sorts a span in place by those numbers. sort_span_pixels asks match_mode once per pixel, stores
 * the keys so that increasing order suits either direction, then uses an insertion sort up to 48
 * pixels and a counting sort above that. Both keep equal keys in span order.
 */
#include "effects/pixel_sort/sort_keys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qv::effects::pixel_sort {

namespace {

std::int32_t hue_degrees(std::uint32_t r8, std::uint32_t g8, std::uint32_t b8) {
  const float r = float(r8) / 255.0f, g = float(g8) / 255.0f, b = float(b8) / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float diff = mx - mn;
  // Greys have no hue; returning here also avoids a division by zero.
  if (diff == 0) return 0;
  float h;
  // The 360 keeps the red sector from going negative when blue exceeds green: (255, 0, 128) gives
  // about 329.9, cut to 329.
  if (r == mx)
    h = (g - b) / diff * 60.0f + 360.0f;
  else if (g == mx)
    h = (b - r) / diff * 60.0f + 120.0f;
  else
    h = (r - g) / diff * 60.0f + 240.0f;
  // Pure red comes out as 360 above and wraps to 0 here.
  return std::int32_t(std::fmod(h, 360.0f));
}

std::int32_t saturation(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  const float w = float(std::max({r, g, b})) / 255.0f;
  // Black would divide by zero. Otherwise (200, 100, 50) gives 0.75 * 255, cut to 191.
  if (w == 0) return 0;
  return std::int32_t((w - float(std::min({r, g, b})) / 255.0f) / w * 255.0f);
}

}  // namespace

PixelSortKey parse_pixel_sort_key(std::string_view name) {
  static constexpr std::pair<std::string_view, PixelSortKey> kNames[] = {
      {"hue", 1},       {"saturation", 2}, {"red", 4},   {"green", 5},   {"blue", 6},
      {"intensity", 7}, {"minimum", 8},    {"alpha", 9}, {"random", 11},
  };
  for (const auto& [key, mode] : kNames)
    if (key == name) return mode;
  return kKeyBrightness;
}

std::int32_t match_mode(std::uint32_t pixel, PixelSortKey mode) {
  const std::uint32_t r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF, a = pixel >> 24;
  switch (mode) {
    case 1:
      return hue_degrees(r, g, b);
    case 2:
      return saturation(r, g, b);
    case 3:
      return std::int32_t(std::max({r, g, b}));
    case 4:
      return std::int32_t(r);
    case 5:
      return std::int32_t(g);
    case 6:
      return std::int32_t(b);
    case 7:
      return std::int32_t(r + g + b);
    case 8:
      return std::int32_t(std::min({r, g, b}));
    case 9:
      return std::int32_t(a);
    default:
      return 0;
  }
}

void sort_span_pixels(std::span<std::uint32_t> pixels, PixelSortKey mode, std::int32_t direction) {
  const std::size_t n = pixels.size();
  // With direction 0 all signed keys would be equal, so the span keeps its order.
  if (n < 2 || direction == 0) return;
  // Every key is a whole number 0..765, so a counting sort orders a span in one pass over it (a
  // comparison sort recomputes both keys at every comparison); descending counts 765 - key.
  // Spans are sorted in parallel with each other, so each thread keeps its own scratch.
  thread_local std::vector<std::uint16_t> keys;
  thread_local std::vector<std::uint32_t> sorted;
  keys.resize(n);
  std::uint16_t top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t k = match_mode(pixels[i], mode);
    keys[i] = std::uint16_t(direction < 0 ? kMaxKey - k : k);
    top = std::max(top, keys[i]);
  }
  if (n <= 48) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint16_t k = keys[i];
      const std::uint32_t v = pixels[i];
      std::size_t j = i;
      // The strict comparison stops at an equal key, which keeps the sort stable.
      for (; j > 0 && keys[j - 1] > k; --j) {
        keys[j] = keys[j - 1];
        pixels[j] = pixels[j - 1];
      }
      keys[j] = k;
      pixels[j] = v;
    }
    return;
  }
  // Counts sit one slot above their key, so key 765 needs index 766.
  std::array<std::uint32_t, kMaxKey + 2> starts{};
  for (std::size_t i = 0; i < n; ++i) ++starts[std::size_t(keys[i]) + 1];
  // Now starts[k] is the first place of key k: keys 2, 0, 2 give starts[0] = 0 and starts[2] = 1.
  // Slots past top + 1 are not read.
  for (std::size_t k = 1; k <= std::size_t(top) + 1; ++k) starts[k] += starts[k - 1];
  sorted.resize(n);
  for (std::size_t i = 0; i < n; ++i) sorted[starts[keys[i]]++] = pixels[i];
  std::copy(sorted.begin(), sorted.begin() + std::ptrdiff_t(n), pixels.begin());
}

}  // namespace qv::effects::pixel_sort
