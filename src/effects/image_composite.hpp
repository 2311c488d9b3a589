// Draws a layer's picture onto the layer's pixels with its placement: fitted inside the canvas
// keeping its aspect ratio, then translated, rotated and scaled about an anchor, sampled
// bilinearly and composited with straight-alpha "over". Rows run in parallel.
#pragma once

#include <cstdint>

#include "json/transform.hpp"
#include "utils/bytes.hpp"

namespace qv {

// The picture's rectangle on the canvas before the placement applies.
struct FitRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The canvas with the source drawn on it, its length unchanged. The natural size decides the
// fit (a frame of another resolution keeps the aspect of its media); the canvas comes back
// untouched for a source without a natural size, whose bytes do not match its size, or with a
// scale below 1e-6 in magnitude. An untransformed source of the canvas size over an all-zero
// canvas is copied exactly.
Bytes composite_image_asset(Bytes canvas, std::uint32_t canvas_width, std::uint32_t canvas_height, const Bytes& source,
                            std::uint32_t source_width, std::uint32_t source_height, std::uint32_t natural_width,
                            std::uint32_t natural_height, const json::Transform& transform);

// Pixel by pixel at the same position.
void composite_same_size_over(Bytes& canvas, const Bytes& source);

// The source drawn into `fit`, then placed by the transform about the anchor.
void composite_transformed_image(Bytes& canvas, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                 const Bytes& source, std::uint32_t source_width, std::uint32_t source_height,
                                 const FitRect& fit, const json::Transform& transform);

}  // namespace qv
