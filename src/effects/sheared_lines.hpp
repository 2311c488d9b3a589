// Sheared scan lines over a grid (of pixels or of blocks), the walk shared by sample and hold and
// DC block shift: lines at an angle, each walked one cell per step along its major axis, that
// together cover every cell exactly once.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::effects {

struct ShearedLines {
  bool major_x = true;  // the lines march along x
  bool forward = true;  // toward increasing major coordinate
  std::uint32_t major_length = 0, minor_extent = 0;
  std::uint64_t n_lines = 0;
  float slope = 0;     // minor change per major step, |slope| <= 1 up to rounding
  float line_off = 0;  // whole cells: the lines that start above the grid
  // Line l covers, at major coordinate M, the cell of minor coordinate l + minor_offset[M], which
  // is floor(l - line_off + slope M + 0.5) computed once per M in whole cells. Adding a whole
  // line number to a whole offset (rather than rounding a float per line and step) is what makes
  // every cell belong to exactly one line: no holes and no cell written twice.
  std::vector<std::int64_t> minor_offset;

  // The cell (x, y) of line `line` at major coordinate M, or false when it falls off the grid.
  bool cell(std::uint64_t line, std::uint32_t major, std::uint32_t& x, std::uint32_t& y) const {
    const std::int64_t m = std::int64_t(line) + minor_offset[major];
    if (m < 0 || m >= std::int64_t(minor_extent)) return false;
    x = major_x ? major : std::uint32_t(m);
    y = major_x ? std::uint32_t(m) : major;
    return true;
  }
  // The major coordinate of step k of a line.
  std::uint32_t major_at(std::uint32_t step) const { return forward ? step : major_length - 1 - step; }
};

// The lines at `angle_degrees` (0: the rows left to right, 90: the columns top to bottom) over
// a columns x rows grid; an angle that is no finite number counts as 0.
ShearedLines sheared_lines(float angle_degrees, std::uint32_t columns, std::uint32_t rows);

// The minor offsets as the GPU kernels read them: they stay within the line count, far inside
// 32 bits.
std::vector<std::int32_t> minor_offsets_32(const ShearedLines& lines);

}  // namespace qv::effects
