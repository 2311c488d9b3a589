/*
 * Turns curve control points into a 256-entry table and applies such a table through a pixel's
 * luminance. Points are to be prepared first, since the table builder relies on their rising x
 * order.
 */
#include <algorithm>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects::correction {

std::vector<CurvePoint> prepare_curve_points(const std::vector<CurvePoint>& points) {
  std::vector<CurvePoint> sorted = points;
  // A stable sort, so among points with equal x the one given first survives the thinning below.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  std::vector<CurvePoint> kept;
  // The distance is measured from the last point kept: x values 10, 10.3 and 10.6 leave 10 and
  // 10.6.
  for (const CurvePoint& p : sorted)
    if (kept.empty() || !(std::abs(p.x - kept.back().x) < 0.5f)) kept.push_back(p);
  return kept;
}

Table build_curve_lut(const std::vector<CurvePoint>& pts) {
  Table t;
  const std::size_t n = pts.size();
  if (n == 0) {
    for (int i = 0; i < 256; ++i) t[i] = std::uint8_t(i);
    return t;
  }
  if (n == 1) {
    t.fill(to_byte(pts[0].y));
    return t;
  }
  const std::uint8_t lo = to_byte(pts[0].y), hi = to_byte(pts[n - 1].y);
  // Phantom neighbours beyond both ends continue the end slopes, so two points alone give a
  // straight line.
  const float p_start = 2 * pts[0].y - pts[1].y;
  const float p_end = 2 * pts[n - 1].y - pts[n - 2].y;
  for (int i = 0; i < 256; ++i) {
    const float x = float(i);
    if (x <= pts[0].x) {
      t[i] = lo;
      continue;
    }
    if (x >= pts[n - 1].x) {
      t[i] = hi;
      continue;
    }
    std::size_t k = 0;
    // On a shared point the earlier segment wins; both give the same value there.
    for (std::size_t j = 0; j + 1 < n; ++j)
      if (pts[j].x <= x && x <= pts[j + 1].x) {
        k = j;
        break;
      }
    const float p0 = k == 0 ? p_start : pts[k - 1].y;
    const float p1 = pts[k].y, p2 = pts[k + 1].y;
    const float p3 = k + 2 >= n ? p_end : pts[k + 2].y;
    const float u = (x - pts[k].x) / std::max(pts[k + 1].x - pts[k].x, 0.001f);
    // A Catmull-Rom spline through p1 and p2. It can overshoot them, and the byte conversion
    // limits the result.
    const float v = 0.5f * (u * u * u * (3 * p1 - p0 - 3 * p2 + p3) +
                            (2 * p1 + (p2 - p0) * u + u * u * (2 * p0 - 5 * p1 + 4 * p2 - p3)));
    t[i] = to_byte(v);
  }
  return t;
}

Bytes3 curve_luminosity(const Table& table, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int yi = std::min(int(std::round(lum709(r, g, b))), 255);
  const std::uint8_t d = table[std::size_t(yi)];
  // Black has no ratio to scale by, so the table's first value becomes a grey.
  if (yi == 0) return {d, d, d};
  const float ratio = float(d) / float(yi);
  return {to_byte(ratio * r), to_byte(ratio * g), to_byte(ratio * b)};
}

}  // namespace qv::effects::correction
