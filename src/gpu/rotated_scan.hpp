// Geometry of an image read along rows tilted by an angle, computed once on the CPU and shared
// by the GPU scan kernels and the CPU path: the rotated rectangle holding the image, for each
// rotated row the run of columns inside the source, and for each source row the run inside the
// rotated rectangle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv::gpu {

struct RowRun {
  uint32_t start = 0;   // first column inside
  uint32_t end = 0;     // one past the last, never below start
  uint32_t offset = 0;  // samples in all earlier rows of the same list
  uint32_t _pad = 0;
};
static_assert(sizeof(RowRun) == 16);

// The scan kernels' parameter block.
struct ScanParams {
  std::array<uint32_t, 4> dimensions{};  // source width, source height, rotated width, rotated height
  std::array<float, 4> rotation{};       // cos a, -sin a, 0, 0 (the third 1 when alpha is no sample)
};
static_assert(sizeof(ScanParams) == 32);

struct RowRuns {
  std::vector<RowRun> runs;
  uint32_t total = 0;
};

struct RotatedScanGeometry {
  std::vector<RowRun> rows;  // forward runs (rotated height), then inverse runs (source height)
  ScanParams scan_params;
  uint32_t sample_count = 0;  // length of the forward runs together
  uint32_t scan_width = 0;
};

// Runs of the th target rows over a tw-wide target, mapped into an sw x sh source by (c, s).
RowRuns build_row_runs(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, float c, float s);

RotatedScanGeometry build_rotated_scan_geometry(uint32_t width, uint32_t height, float degrees);

}  // namespace qv::gpu
