// The sparkle kernel's block and its CPU twin: star-filter glints added onto each pixel from the
// sparkles of the 3 x 3 grid cells around it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv::gpu {

struct SparkleParams {
  uint32_t width = 0, height = 0, grid_width = 1, grid_height = 1;
  float cell_size = 1;
  uint32_t sparkle_count = 0;
  uint32_t shape = 0;  // 0 four-point cross, 1 six rays, 2 cross and diagonals, 3 the core only
  float intensity_scale = 1, color_r = 1, color_g = 1, color_b = 1;
  float angle = 0;  // radians
  float _pad1 = 0;
};
static_assert(sizeof(SparkleParams) == 52);

// x, y (pixels), radius (pixels), intensity.
using Sparkle = std::array<float, 4>;

// The sparkles sorted into cells no smaller than the largest radius.
struct SparkleGrid {
  float cell_size = 1;
  uint32_t width = 1, height = 1;
  std::vector<Sparkle> list;
  std::vector<uint32_t> cell_offsets;  // (start, count) per cell, row-major
  std::vector<uint32_t> cell_indices;  // the sparkles' indices grouped by cell
};

float sparkle_contribution(uint32_t shape, float ox, float oy, float radius, float angle);

// Rows [y0, y1) of the layer (packed RGBA8 words, red low) with the grid's glints added.
void sparkle_cpu_rows(const SparkleParams& params, const SparkleGrid& grid, const uint32_t* in, uint32_t* out,
                      uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
