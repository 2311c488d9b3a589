// Resampling by area: each output pixel is the average of the source area it covers, weighted by
// how much of each source pixel lies inside it. Serves shrinking and enlarging alike.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv::image {

// Straight RGBA8 in; packed RGB8 of width x height out (alpha dropped). Sizes must be non-zero.
Bytes area_resize_rgba_to_rgb(const Bytes& rgba, std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width,
                              std::uint32_t height);

}  // namespace qv::image
