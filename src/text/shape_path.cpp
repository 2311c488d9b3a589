/*
 * Turns a chain of cubic Bézier segments into points at equal distances along the chain. The
 * curves are first cut into short straight steps with a running length; the sampler then looks up
 * each target distance in that list and interpolates between the two points around it. Distances
 * are therefore those of the straight steps, slightly shorter than the true curve.
 */
#include "text/shape_path.hpp"

#include <algorithm>
#include <cmath>

namespace qv::text {

namespace {

constexpr int kStepsPerSegment = 32;

// Bernstein form: the four weights sum to 1, so t = 0 gives the first point and t = 1 the last.
PathPoint cubic_at(const CubicSegment& s, float t) {
  const float u = 1 - t;
  const float a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
  return {s[0].x * a + s[1].x * b + s[2].x * c + s[3].x * d, s[0].y * a + s[1].y * b + s[2].y * c + s[3].y * d};
}

PathPoint cubic_derivative(const CubicSegment& s, float t) {
  const float u = 1 - t;
  const float a = 3 * u * u, b = 6 * u * t, c = 3 * t * t;
  return {a * (s[1].x - s[0].x) + b * (s[2].x - s[1].x) + c * (s[3].x - s[2].x),
          a * (s[1].y - s[0].y) + b * (s[2].y - s[1].y) + c * (s[3].y - s[2].y)};
}

// The negated test also rejects NaN. On failure `out` is left untouched.
bool normalised(PathPoint v, PathPoint& out) {
  const float len = std::hypot(v.x, v.y);
  if (!(len > 1e-6f)) return false;
  out = {v.x / len, v.y / len};
  return true;
}

}  // namespace

std::vector<FlattenedPoint> flatten_cubic_path(const std::vector<CubicSegment>& path) {
  std::vector<FlattenedPoint> points;
  points.reserve(path.size() * kStepsPerSegment + 1);
  float length = 0;
  for (std::size_t s = 0; s < path.size(); ++s) {
    // Later segments skip t = 0, which would repeat the point before. If a segment starts
    // elsewhere, the gap counts as part of a straight step.
    for (int k = s == 0 ? 0 : 1; k <= kStepsPerSegment; ++k) {
      const float t = float(k) / kStepsPerSegment;
      const PathPoint p = cubic_at(path[s], t);
      if (!points.empty()) length += std::hypot(p.x - points.back().position.x, p.y - points.back().position.y);
      points.push_back({p, s, length, t});
    }
  }
  return points;
}

std::vector<PathSample> sample_path_evenly(const std::vector<CubicSegment>& path, std::size_t count) {
  if (count == 0) return {};
  const std::vector<FlattenedPoint> points = flatten_cubic_path(path);
  if (points.size() < 2) return {};
  const float total = points.back().length;
  if (!(total > 1e-6f)) return {};
  std::vector<PathSample> samples;
  samples.reserve(count);
  // Targets never decrease, so `i` carries over between samples and the list is walked once.
  std::size_t i = 1;
  for (std::size_t j = 0; j < count; ++j) {
    // Five samples over a length of 100 fall at 0, 25, 50, 75 and 100. A single sample sits at the
    // start, which also avoids dividing by zero.
    const float target = count == 1 ? 0.0f : total * float(j) / float(count - 1);
    while (i < points.size() && points[i].length < target) ++i;
    if (i >= points.size()) i = points.size() - 1;
    const FlattenedPoint& a = points[i - 1];
    const FlattenedPoint& b = points[i];
    const float f = std::clamp((target - a.length) / std::max(b.length - a.length, 1e-6f), 0.0f, 1.0f);
    PathSample s;
    s.position = {a.position.x + (b.position.x - a.position.x) * f, a.position.y + (b.position.y - a.position.y) * f};
    s.t = a.t + (b.t - a.t) * f;
    s.segment = b.segment;
    s.length = target;
    // A cusp has no derivative: the chord gives the direction there.
    if (!normalised(cubic_derivative(path[b.segment], std::clamp(s.t, 0.0f, 1.0f)), s.tangent) &&
        !normalised({b.position.x - a.position.x, b.position.y - a.position.y}, s.tangent))
      s.tangent = {1, 0};
    // The tangent turned a quarter: (1, 0) gives (0, 1).
    s.normal = {-s.tangent.y, s.tangent.x};
    samples.push_back(s);
  }
  return samples;
}

}  // namespace qv::text
