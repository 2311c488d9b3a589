// Rain and sweep lines: parallel lines across the image at an angle, displaced sideways by 1-D
// noise along the line (rain) or by a power curve (sweep). Every pixel goes to the line of its
// rounded displaced cross-line coordinate and each line runs along the angle.
#pragma once

#include <cstdint>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"

namespace qv::effects::pixel_paths {

struct RainLines {
  float angle = 0;        // radians
  float noise_scale = 1;  // pixels
  float amplitude = 0;    // pixels
  std::uint32_t seed = 0;
};
struct SweepLines {
  float angle = 0;
  float origin = 0;    // pixels along the sweep; the bend is centred at origin / 2
  float strength = 0;  // the bend is strength / 100 of the image extent
  float exponent = 1;
  bool mirror = false;
};

GeneratedPaths build_rain_lines(const RainLines& p, std::uint32_t width, std::uint32_t height);
GeneratedPaths build_sweep_lines(const SweepLines& p, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects::pixel_paths
