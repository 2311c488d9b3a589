// Colour stops and the 256-entry gradient tables of every effect that maps a scalar to a
// gradient colour: stops normalised from the records' lists, sampled in one of three colour
// spaces, and tables built once per distinct gradient in a process-wide cache.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "effects/parameter_lists.hpp"

namespace qv::effects {

// The weight rule of the segment that starts at a stop.
enum class StopInterpolation : std::uint8_t { Smoothed, Linear, Smooth, Step, EaseIn, EaseOut };
enum class GradientColorSpace : std::uint8_t { Rgb, Oklab, Hsl };
enum class GradientLoopMode : std::uint8_t { Clamp, Repeat, Mirror };

// Straight colour, sRGB-encoded as written, each 0..1.
struct GradientStop {
  float position = 0;
  float red = 0, green = 0, blue = 0, alpha = 1;
  StopInterpolation interpolation = StopInterpolation::Smoothed;
  bool operator==(const GradientStop&) const = default;
};

// Stored unclamped; the table builder clamps.
struct GradientLutOptions {
  float smoothing = 1;
  float cycles = 1;
  float offset = 0;
  GradientColorSpace color_space = GradientColorSpace::Rgb;
  GradientLoopMode loop_mode = GradientLoopMode::Clamp;
  bool operator==(const GradientLutOptions&) const = default;
};

// Entry i is the gradient at i / 255, packed r | g << 8 | b << 16 | a << 24.
using GradientLut = std::array<std::uint32_t, 256>;

// Sorted by position (equal positions keep their order); fewer than two stops give black to white.
std::vector<GradientStop> normalize_color_stops(const std::vector<ColorStop>& stops);

// `stops` non-empty and sorted; `smoothing` in 0..1. Red, green, blue and alpha at `t`.
std::array<float, 4> sample_gradient_color(const std::vector<GradientStop>& stops, GradientColorSpace space, float t,
                                           float smoothing);

GradientLut build_lut(const std::vector<GradientStop>& stops, const GradientLutOptions& options);

// A copy of the cached table of these stops and options, built on a miss; at most 64 tables are
// kept, the oldest inserted leaving first. Callable from any thread.
GradientLut cached_gradient_lut(const std::vector<GradientStop>& stops, const GradientLutOptions& options);

}  // namespace qv::effects
