// The dither tests' parameter reader and picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "effects/texture_print/dither.hpp"
#include "json/text.hpp"

namespace qv::effects::testing {

inline json::Value parse(std::string_view text) { return std::move(json::parse(text)).value(); }

inline DitherParameters params(std::string_view text) {
  return std::move(dither_parameters_from_value(parse(text))).value();
}

// Smooth ramps with a little noise, so every level and error path is reached.
inline Bytes fixture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t p = (std::size_t(y) * w + x) * 4;
      b[p] = std::uint8_t((x * 255) / std::max(w - 1, 1u));
      b[p + 1] = std::uint8_t((y * 255) / std::max(h - 1, 1u));
      b[p + 2] = std::uint8_t((x * 37 + y * 91 + x * y * 13) % 256);
      b[p + 3] = std::uint8_t(200 + (x + y) % 56);
    }
  return b;
}

}  // namespace qv::effects::testing
