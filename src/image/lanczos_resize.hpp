// Separable Lanczos (radius 3) resampling of straight RGBA8: a base that must meet a layer of
// another size, and the resolution effect's default filter.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace qv {

// `pixels` holds at least width x height x 4 bytes; the result is out_width x out_height x 4.
Bytes lanczos3_resize_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                           std::uint32_t out_height);
// The same on one 8-bit plane (a matte): `plane` holds at least width x height bytes.
Bytes lanczos3_resize_grey(const Bytes& plane, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                           std::uint32_t out_height);

}  // namespace qv
