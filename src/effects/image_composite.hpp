// Draws an image layer's pixels onto a canvas with its placement.
#pragma once

#include <cstdint>
#include <vector>

#include "app/invocation.hpp"
#include "json/transform.hpp"

namespace qv {

// The canvas with the source drawn on it, straight alpha, its length unchanged. The canvas
// comes back untouched for a source without a natural size or whose bytes do not match its
// size, and for a scale below 1e-6 in magnitude.
Bytes composite_image_asset(Bytes canvas, std::uint32_t canvas_width, std::uint32_t canvas_height,
                            const Bytes& source, std::uint32_t source_width, std::uint32_t source_height,
                            std::uint32_t natural_width, std::uint32_t natural_height, const json::Transform& transform);

}  // namespace qv
