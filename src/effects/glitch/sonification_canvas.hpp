// The sonification effect's rotated scan: the frame turned into a canvas so that its rows run
// along the scan direction, with a mask of the canvas pixels that took a source sample.
#pragma once

#include <cstdint>
#include <span>

#include "utils/bytes.hpp"

namespace qv::effects {

struct RotatedCanvas {
  Bytes pixels;  // straight RGBA8, zero where no source sample fell (unless clamped)
  Bytes mask;    // one byte a pixel: 1 where a source sample fell
};

// What a canvas pixel whose source point lies outside the source holds: zero, or the source at
// the point clamped into it (as the scan would have read it, for the way back).
enum class OutsideSource { Zero, Clamped };

// Each canvas pixel maps back by the angle `radians` about both centres ((size - 1) / 2) to a
// source point; inside the inclusive source rectangle it is the bilinear mix of the four
// neighbours (the right and lower ones clamped), each channel rounded half away from zero.
RotatedCanvas rotate_into_canvas(std::span<const std::uint8_t> source, std::uint32_t source_width,
                                 std::uint32_t source_height, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                 double radians, OutsideSource outside = OutsideSource::Zero);

}  // namespace qv::effects
