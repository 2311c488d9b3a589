// A picture whose pixels spell their own place: red is x times one step, green y times another,
// blue a constant, alpha opaque. Both are linear, so a bilinear tap inside it reads back where it
// sampled, and a warp's source coordinates can be decoded from its output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::testing {

inline Bytes coordinate_picture(std::uint32_t width, std::uint32_t height, std::uint8_t x_step, std::uint8_t y_step,
                                std::uint8_t blue) {
  Bytes b(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = b.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(x * x_step), p[1] = std::uint8_t(y * y_step), p[2] = blue, p[3] = 255;
    }
  return b;
}

}  // namespace qv::testing
