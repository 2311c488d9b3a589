// Paths of cubic segments, flattened into points along their length and resampled at even
// spacing, each sample with its tangent and normal. Authored spline paths are built on these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv::text {

struct PathPoint {
  float x = 0, y = 0;
};
// P0, P1, P2, P3; a segment is expected to start where the one before it ends (not checked).
using CubicSegment = std::array<PathPoint, 4>;

struct FlattenedPoint {
  PathPoint position;
  std::uint64_t segment = 0;
  float length = 0;  // from the path's start
  float t = 0;       // within its segment
};

struct PathSample {
  PathPoint position, tangent, normal;
  std::uint64_t segment = 0;
  float length = 0;
  float t = 0;
};

// 33 points for the first segment (t = k / 32), 32 for each later one (its t = 0 is the previous
// end), lengths summed over straight steps.
std::vector<FlattenedPoint> flatten_cubic_path(const std::vector<CubicSegment>& path);

// `count` samples at even arc length from start to end; none for a count of 0, a path of fewer
// than two points or one no longer than 1e-6.
std::vector<PathSample> sample_path_evenly(const std::vector<CubicSegment>& path, std::size_t count);

}  // namespace qv::text
