/*
 * Maps each row of a target rectangle into a source rectangle by a rotation and finds, by binary
 * search, the columns that land inside. The geometry builder does this in both directions and
 * joins the two run lists, forward first. Each list counts its offsets from zero, so an inverse
 * run's offset does not include the forward samples.
 */
#include "gpu/rotated_scan.hpp"

#include <algorithm>
#include <cmath>

namespace qv::gpu {
namespace {

float centre(uint32_t size) { return size == 0 ? 0.0f : (float(size) - 1) / 2; }

// The first u in 0..n whose position satisfies `pred` (n when none); positions are linear in
// u, so the predicate turns true once and stays true.
template <class Pred>
uint32_t first_u(uint32_t n, Pred pred) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (pred(float(mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace

RowRuns build_row_runs(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, float c, float s) {
  const float scx = centre(sw), scy = centre(sh), tcx = centre(tw), tcy = centre(th);
  const float last_x = sw == 0 ? 0.0f : float(sw - 1), last_y = sh == 0 ? 0.0f : float(sh - 1);
  RowRuns out;
  out.runs.reserve(th);
  for (uint32_t r = 0; r < th; ++r) {
    const float dy = float(r) - tcy;
    const auto sx = [&](float u) { return c * (u - tcx) + s * dy + scx; };
    const auto sy = [&](float u) { return c * dy - s * (u - tcx) + scy; };
    uint32_t x0, x1, y0, y1;
    // The x position rises with u when c >= 0 and falls otherwise, so the two bounds swap roles;
    // this keeps each predicate turning true only once, as first_u needs. The sign of s decides
    // the same for y.
    if (c >= 0) {
      x0 = first_u(tw, [&](float u) { return sx(u) >= 0; });
      x1 = first_u(tw, [&](float u) { return sx(u) > last_x; });
    } else {
      x0 = first_u(tw, [&](float u) { return sx(u) <= last_x; });
      x1 = first_u(tw, [&](float u) { return sx(u) < 0; });
    }
    if (s <= 0) {
      y0 = first_u(tw, [&](float u) { return sy(u) >= 0; });
      y1 = first_u(tw, [&](float u) { return sy(u) > last_y; });
    } else {
      y0 = first_u(tw, [&](float u) { return sy(u) <= last_y; });
      y1 = first_u(tw, [&](float u) { return sy(u) < 0; });
    }
    // A column must be inside on both axes. With an x run of 2..7 and a y run of 9..12, start is 9
    // and end is raised from 7 to 9, giving an empty row instead of a wrapped count.
    const uint32_t start = std::max(x0, y0), end = std::max(std::min(x1, y1), start);
    out.runs.push_back({start, end, out.total, 0});
    out.total += end - start;
  }
  return out;
}

RotatedScanGeometry build_rotated_scan_geometry(uint32_t width, uint32_t height, float degrees) {
  const float radians = degrees * 0.017453292f;
  const float c = std::cos(radians), s = std::sin(radians);
  const auto rw = uint32_t(std::ceil(std::abs(c) * float(width) + std::abs(s) * float(height)));
  const auto rh = uint32_t(std::ceil(std::abs(s) * float(width) + std::abs(c) * float(height)));
  RowRuns forward = build_row_runs(width, height, rw, rh, c, -s);
  // The inverse swaps the two rectangles and flips the sign of the sine, which undoes the forward
  // rotation about the same centres.
  RowRuns inverse = build_row_runs(rw, rh, width, height, c, s);
  RotatedScanGeometry g;
  g.rows = std::move(forward.runs);
  g.rows.insert(g.rows.end(), inverse.runs.begin(), inverse.runs.end());
  g.scan_params = {{width, height, rw, rh}, {c, -s, 0, 0}};
  g.sample_count = forward.total;
  g.scan_width = rw;
  return g;
}

}  // namespace qv::gpu
