/*
 * Checks the geometry that lets a rotated image be walked row by row, without using a GPU. For a
 * size and an angle, the builder returns the rotated dimensions and two consecutive lists of row
 * runs: one over the rotated rows, then an inverse one over the original rows. Fixed angles are
 * checked against known sizes, and a sweep of angles recomputes each run by testing column after
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/rotated_scan.hpp"

namespace qv::gpu {
namespace {

TEST(RotatedScan, AngleZeroScansRowsAsTheyAre) {
  const auto g = build_rotated_scan_geometry(17, 9, 0.0f);
  EXPECT_EQ(g.scan_width, 17u);
  EXPECT_EQ(g.scan_params.dimensions, (std::array<uint32_t, 4>{17, 9, 17, 9}));
  EXPECT_EQ(g.scan_params.rotation[0], 1.0f);
  EXPECT_EQ(g.sample_count, 17u * 9);
  ASSERT_EQ(g.rows.size(), 18u);
  // Nine rotated rows are followed by nine inverse rows; without rotation both lists describe full
  // rows of 17.
  for (uint32_t r = 0; r < 18; ++r) {
    const RowRun& run = g.rows[r];
    EXPECT_EQ(run.start, 0u);
    EXPECT_EQ(run.end, 17u);
    EXPECT_EQ(run.offset, (r % 9) * 17) << "offsets restart with the inverse list";
  }
}

TEST(RotatedScan, SizesAtRightAnglesAndFortyFiveDegrees) {
  const auto right = build_rotated_scan_geometry(33, 31, 90.0f);
  // In float the cosine of 90 degrees is not exactly zero, so rounding up may add one to either
  // swapped side.
  EXPECT_TRUE(right.scan_params.dimensions[2] == 31 || right.scan_params.dimensions[2] == 32);
  EXPECT_TRUE(right.scan_params.dimensions[3] == 33 || right.scan_params.dimensions[3] == 34);

  const auto diag = build_rotated_scan_geometry(100, 100, 45.0f);
  // The diagonal of a 100 pixel square is about 141.4, rounded up to 142. The outer rows touch
  // only a corner, while row 71 crosses near the centre.
  EXPECT_EQ(diag.scan_width, 142u);
  EXPECT_EQ(diag.scan_params.dimensions[3], 142u);
  const RowRun first = diag.rows.front(), middle = diag.rows[71], last = diag.rows[141];
  EXPECT_LT(first.end - first.start, 10u);
  EXPECT_LT(last.end - last.start, 10u);
  EXPECT_GT(middle.end - middle.start, 130u);

  const auto empty = build_rotated_scan_geometry(0, 0, 30.0f);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.sample_count, 0u);
}

// Every run holds exactly the target columns whose source position falls inside the source,
// found here by testing each column.
TEST(RotatedScan, RunsAreTheColumnsInsideTheSource) {
  for (float degrees : {13.0f, 45.0f, 90.0f, 135.0f, 200.0f, -30.0f, 271.0f}) {
    for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
      const float a = degrees * 0.017453292f, c = std::cos(a), s = std::sin(a);
      const auto g = build_rotated_scan_geometry(w, h, degrees);
      const uint32_t rw = g.scan_params.dimensions[2], rh = g.scan_params.dimensions[3];
      ASSERT_EQ(g.rows.size(), size_t(rh) + h);
      struct List {
        uint32_t sw, sh, tw, th;
        float c, s;
        size_t first;
      };
      // The first list maps rotated columns back to the source with the sine negated. The second
      // swaps source and target, uses the opposite sine, and starts after the rh rows of the
      // first.
      for (const List& l : {List{w, h, rw, rh, c, -s, 0}, List{rw, rh, w, h, c, s, rh}}) {
        uint32_t total = 0;
        for (uint32_t r = 0; r < l.th; ++r) {
          // Positions are measured from the pixel centre of each image, (size - 1) / 2, so a width
          // of 17 turns about column 8.
          const float dy = float(r) - (float(l.th) - 1) / 2, tcx = (float(l.tw) - 1) / 2;
          uint32_t inside = 0, lo = l.tw, hi = 0;
          for (uint32_t u = 0; u < l.tw; ++u) {
            const float sx = l.c * (float(u) - tcx) + l.s * dy + (float(l.sw) - 1) / 2;
            const float sy = l.c * dy - l.s * (float(u) - tcx) + (float(l.sh) - 1) / 2;
            if (sx >= 0 && sx <= float(l.sw - 1) && sy >= 0 && sy <= float(l.sh - 1)) {
              ++inside;
              lo = std::min(lo, u);
              hi = u + 1;
            }
          }
          const RowRun& run = g.rows[l.first + r];
          ASSERT_EQ(run.offset, total);
          // Matching the count as well as both ends shows that the inside columns have no gaps.
          // For an empty row only the zero length is required, not where the run starts.
          EXPECT_EQ(run.end - run.start, inside) << degrees << " deg row " << r;
          if (inside) {
            EXPECT_EQ(run.start, lo) << degrees << " deg row " << r;
            EXPECT_EQ(run.end, hi) << degrees << " deg row " << r;
          }
          total += run.end - run.start;
        }
        // The sample count covers the rotated list alone.
        if (l.first == 0) {
          EXPECT_EQ(g.sample_count, total);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::gpu
