// Geometric path patterns: every pixel goes to one bin (a line, ray, ring or arm) with a key
// along it; each bin sorted by key (stably) is one path, empty bins dropped, bins in index
// order. They are generators for build_exclusive_pixel_paths.
#pragma once

#include <cstdint>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"

namespace qv::effects::pixel_paths {

struct LinearPattern {
  float angle = 0;  // radians
};
struct BlastPattern {
  float origin_x = 0, origin_y = 0;  // fractions of the image
};
struct RadialPattern {
  float centre_x = 0.5f, centre_y = 0.5f;
  float jitter = 0;
};
struct CircularPattern {
  float centre_x = 0.5f, centre_y = 0.5f;
  float start_angle = 0;
  float jitter = 0;
};
// Zigzag (triangle profile) and wave (sine profile) share their parameters.
struct WavePattern {
  float angle = 0, amplitude = 0, wavelength = 0, phase = 0, spacing = 1;
};
struct CurvePattern {
  float angle = 0, bend = 0, spacing = 1;
};
struct SpiralPattern {
  float centre_x = 0.5f, centre_y = 0.5f;
  float pitch = 0;          // -2 .. 2: rings at 0, straight rays at the ends
  std::uint32_t sides = 0;  // 0 a smooth spiral, else a polygonal one
};

GeneratedPaths build_linear_paths(const LinearPattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_blast_paths(const BlastPattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_radial_paths(const RadialPattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_circular_paths(const CircularPattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_zigzag_paths(const WavePattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_wave_paths(const WavePattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_curve_paths(const CurvePattern& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_spiral_paths(const SpiralPattern& p, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects::pixel_paths
