// The camera's picture from any frame: scaled to fit 1920x1080 (bilinear, pixel centres
// aligned), centred over black, alpha composited over black.
#pragma once

#include <cstdint>
#include <vector>

#include "output/camera_sink.hpp"
#include "output/camera_yuyv.hpp"

namespace qv {

// `rgba` is width x height straight-alpha RGBA; `out` becomes the camera's BGRA picture.
void letterbox_for_camera(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t>& out);

// The camera's picture of the frame in `pixels`; `bgra` holds the BGRA picture on the way where
// the conversion needs one (kept between calls so that it is not allocated every frame).
void camera_picture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, CameraPixelFormat pixels,
                    std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& bgra);

// Opaque black in `pixels`, the whole picture.
std::vector<std::uint8_t> camera_black(CameraPixelFormat pixels);

}  // namespace qv
