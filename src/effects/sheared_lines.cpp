/*
 * Turns an angle into a family of parallel lines, computing the per-column or per-row offsets once
 * so that callers walk the grid with integer additions.
 */
#include "effects/sheared_lines.hpp"

#include <cmath>

namespace qv::effects {

ShearedLines sheared_lines(float angle_degrees, std::uint32_t columns, std::uint32_t rows) {
  const float radians = std::isfinite(angle_degrees) ? angle_degrees * 0.017453292f : 0.0f;
  const float s = std::sin(radians), c = std::cos(radians);
  ShearedLines lines;
  // Taking the larger component as the major axis keeps the divisor of the slope away from zero;
  // exact ties go to x.
  lines.major_x = std::fabs(c) >= std::fabs(s);
  lines.major_length = lines.major_x ? columns : rows;
  lines.minor_extent = lines.major_x ? rows : columns;
  lines.slope = lines.major_x ? s / c : c / s;
  lines.forward = lines.major_x ? c >= 0 : s >= 0;
  const double slope = lines.slope;
  // Slanted lines need extra starts outside the grid. Slope 0.5 over 5 columns and 3 rows adds 2,
  // giving 5 lines with offsets -2, -1, -1, 0, 0.
  const double extra = lines.major_length == 0 ? 0.0 : std::ceil(std::fabs(slope) * double(lines.major_length - 1));
  lines.n_lines = std::uint64_t(lines.minor_extent) + std::uint64_t(extra);
  lines.line_off = slope > 0 ? float(extra) : 0.0f;
  lines.minor_offset.resize(lines.major_length);
  for (std::uint32_t m = 0; m < lines.major_length; ++m)
    lines.minor_offset[m] = std::int64_t(std::floor(slope * double(m) + 0.5)) - std::int64_t(lines.line_off);
  return lines;
}

std::vector<std::int32_t> minor_offsets_32(const ShearedLines& lines) {
  return {lines.minor_offset.begin(), lines.minor_offset.end()};
}

}  // namespace qv::effects
