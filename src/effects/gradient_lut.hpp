// Colour gradients shared by every effect that maps a value to a colour: the stops of a record
// normalised and sorted, a gradient sampled at a position in one of three colour spaces, and the
// 256-entry table of a gradient, built once per distinct gradient and kept in a process-wide cache.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/parameter_lists.hpp"

namespace qv::effects {

// How the segment from a stop to the next one is weighted; the last stop's is never used.
enum class StopInterpolation : std::uint8_t { Smoothed = 0, Linear = 1, Smooth = 2, Step = 3, EaseIn = 4, EaseOut = 5 };

// Straight colour, red, green and blue sRGB-encoded, everything 0..1.
struct GradientStop {
  float position = 0;
  float red = 0, green = 0, blue = 0, alpha = 1;
  StopInterpolation interpolation = StopInterpolation::Smoothed;
  bool operator==(const GradientStop&) const = default;
};

enum class GradientColorSpace : std::uint8_t { Rgb = 0, Oklab = 1, Hsl = 2 };
enum class GradientLoopMode : std::uint8_t { Clamp = 0, Repeat = 1, Mirror = 2 };

// Stored as given; the table builder clamps. The defaults are the neutral options (a plain
// ramp over the table, linear segments for `Smoothed` stops).
struct GradientLutOptions {
  float smoothing = 1;
  float cycles = 1;
  float offset = 0;
  GradientColorSpace color_space = GradientColorSpace::Rgb;
  GradientLoopMode loop_mode = GradientLoopMode::Clamp;
  bool operator==(const GradientLutOptions&) const = default;
};

// Entry i is the gradient at i/255, packed r | g << 8 | b << 16 | a << 24 as a GPU layer word.
using GradientLut = std::array<std::uint32_t, 256>;

// Always two stops at least (black to white for fewer), sorted stably by position.
std::vector<GradientStop> normalize_color_stops(std::span<const ColorStop> stops);

// The colour at t of a non-empty stop list sorted by position; `smoothing` (0..1) shapes the
// `Smoothed` segments.
std::array<float, 4> sample_gradient_color(std::span<const GradientStop> stops, GradientColorSpace space, float t,
                                           float smoothing);

// Oklab L, a, b of sRGB-encoded channels (0..1).
std::array<float, 3> srgb_to_oklab(float r, float g, float b);

GradientLut build_lut(std::span<const GradientStop> stops, const GradientLutOptions& options);

// The table from the process-wide cache (64 tables, the oldest inserted leaves first), built
// without the lock on a miss. Any thread.
GradientLut cached_gradient_lut(std::span<const GradientStop> stops, const GradientLutOptions& options);

}  // namespace qv::effects
