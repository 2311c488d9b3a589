// The benchmarks' input pixels: opaque-to-translucent RGBA with structure in every bit, the
// same for every run.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::bench {

inline Bytes pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Bytes px(std::size_t(width) * height * 4);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    const auto x = std::uint32_t(i / 4 % width), y = std::uint32_t(i / 4 / width);
    px[i] = std::uint8_t(x * 255 / width ^ (s & 15));
    px[i + 1] = std::uint8_t(y * 255 / height ^ (s >> 8 & 15));
    px[i + 2] = std::uint8_t((x + y) ^ (s >> 16));
    px[i + 3] = std::uint8_t(seed == 1 ? 255 : 128 + (s >> 24) % 128);
  }
  return px;
}

}  // namespace qv::bench
