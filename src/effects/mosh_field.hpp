// The motion fields shared by the mosh effects: unit vectors along the picture's edges (the
// luma gradient turned by 90 degrees) or at the angle of a seeded gradient noise, and the offset
// that loops the noise seamlessly as the flow runs through one turn.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "gpu/per_pixel_cpu.hpp"

namespace qv::effects {

// Gradient noise in -1..1 (lattice hash, quintic fade, scaled by sqrt 2).
float mosh_perlin2(float x, float y, std::uint32_t seed);

// The unit vector along the edge at (x, y) from the 3 x 3 Sobel derivatives of the BT.601
// luma (edges clamped), or (0, 0) where the picture is flat.
std::pair<float, float> edge_flow(const gpu::cpu::PixelSite& source, int x, int y);

// The noise-space offset of `flow` turns round a circle of radius `depth`; flow 0 and 1 (and
// any whole turn) give the same offset, and numbers that are not finite count as 0.
std::pair<float, float> flow_offset(float flow, float depth);

// A displacement per step in pixels: the value itself only for the exact unit "px", else a
// percentage of the shorter side (unlike the other lengths); held to +-2^24, no number is 0.
float mosh_amount_pixels(float amount, std::string_view unit, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects
