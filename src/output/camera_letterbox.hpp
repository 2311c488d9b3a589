// The camera's picture from any frame: scaled to fit 1920x1080 (bilinear, pixel centres
// aligned), centred over black, alpha composited over black.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

// `rgba` is width x height straight-alpha RGBA; `out` becomes the camera's BGRA picture.
void letterbox_for_camera(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t>& out);

}  // namespace qv
