// Cells displacement on the CPU walk: a coordinate-coded picture through the cells, the sampled
// source positions decoded and held against the cells' offsets computed here.
#include "effects/distortion/cells_displacement.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kW = 64, kH = 48;

// Red codes the column (3 a pixel), green the row (4 a pixel): an interior bilinear tap reads
// back its own position.
Bytes coordinate_picture() { return qv::testing::coordinate_picture(kW, kH, 3, 4, 60); }

Bytes run_cells(const std::string& json, const Bytes& in, std::uint32_t w = kW, std::uint32_t h = kH) {
  auto out = qv::testing::run_cpu_effect("distortion", R"({"effectType":"cells_displacement",)" + json, in, w, h);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// Without jitter every cell's feature point is its centre, so the radial modes move a cell by
// the displacement along the line from the picture's centre to the cell's centre.
TEST(CellsDisplacementRender, RadialModesMoveEachCellAlongItsLineFromTheCentre) {
  const Bytes in = coordinate_picture();
  for (auto [mode, sign] : {std::pair{"radial_out", 1.0}, {"radialIn", -1.0}}) {
    SCOPED_TRACE(mode);
    const Bytes out = run_cells(std::string(R"("cellSize":8,"cellSizeUnit":"px","displacement":2,)") +
                                    R"("displacementUnit":"px","jitter":0,"mode":")" + mode + "\"}",
                                in);
    ASSERT_EQ(out.size(), in.size());
    int checked = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const double cx = (std::floor(x / 8.0) + 0.5) * 8, cy = (std::floor(y / 8.0) + 0.5) * 8;
        const double vx = cx - 32, vy = cy - 24, len = std::hypot(vx, vy);
        const double sx = x + 0.5 + sign * 2 * vx / len, sy = y + 0.5 + sign * 2 * vy / len;
        if (sx < 0.5 || sy < 0.5 || sx > kW - 1.5 || sy > kH - 1.5) continue;  // taps held at the edge
        const std::uint8_t* o = &out[(y * kW + x) * 4];
        EXPECT_NEAR(o[0] / 3.0, sx, 0.2) << x << "," << y;
        EXPECT_NEAR(o[1] / 4.0, sy, 0.15) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 2000);
  }
}

// At random each cell moves as one piece by at most the displacement, and cells differ.
TEST(CellsDisplacementRender, RandomOffsetsAreOnePerCellAndWithinTheDisplacement) {
  const Bytes in = coordinate_picture();
  const Bytes out = run_cells(
      R"("cellSize":16,"cellSizeUnit":"px","displacement":3,"displacementUnit":"px","jitter":0,"seed":11})", in);
  ASSERT_EQ(out.size(), in.size());
  std::vector<std::pair<double, double>> cell_offsets;
  for (std::uint32_t cy = 1; cy < 2; ++cy)
    for (std::uint32_t cx = 1; cx < 3; ++cx) {
      const auto offset = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* o = &out[(y * kW + x) * 4];
        return std::pair{o[0] / 3.0 - (x + 0.5), o[1] / 4.0 - (y + 0.5)};
      };
      const auto first = offset(cx * 16 + 4, cy * 16 + 4);
      for (std::uint32_t y = cy * 16 + 4; y < cy * 16 + 12; ++y)
        for (std::uint32_t x = cx * 16 + 4; x < cx * 16 + 12; ++x) {
          const auto o = offset(x, y);
          EXPECT_NEAR(o.first, first.first, 0.35) << x << "," << y;
          EXPECT_NEAR(o.second, first.second, 0.3) << x << "," << y;
        }
      EXPECT_LE(std::abs(first.first), 3.2);
      EXPECT_LE(std::abs(first.second), 3.2);
      cell_offsets.push_back(first);
    }
  EXPECT_NE(cell_offsets[0], cell_offsets[1]);
}

// No displacement over an opaque picture averages each pixel with its right, lower and
// lower-right neighbours, the last column and row repeating their edge.
TEST(CellsDisplacementRender, NoDisplacementAveragesTheFourPixelsFromTheCentre) {
  Bytes in(17 * 9 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t((i * 37) % 251);
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = 255;
  const Bytes out = run_cells(R"("displacement":0})", in, 17, 9);
  ASSERT_EQ(out.size(), in.size());
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 17; ++x)
      for (int c = 0; c < 3; ++c) {
        const auto at = [&](std::uint32_t px, std::uint32_t py) {
          return double(in[(std::min(py, 8u) * 17 + std::min(px, 16u)) * 4 + c]);
        };
        const double want = (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1)) / 4;
        EXPECT_NEAR(out[(y * 17 + x) * 4 + c], want, 0.51) << x << "," << y << "," << c;
      }
}

// Hostile sizes and offsets stay inside the frame, down to a single pixel.
TEST(CellsDisplacementRender, HostileNumbersStayInsideTheFrame) {
  for (auto [w, h] : {std::pair{1u, 1u}, {9u, 1u}, {17u, 9u}})
    for (const char* v : {"1e39", "-1e39", "0", "3e38"})
      for (const char* mode : {"random", "radial_out", "radial_in"}) {
        const Bytes in(std::size_t(w) * h * 4, 180);
        const std::string json = std::string(R"("cellSize":)") + v + R"(,"displacement":)" + v + R"(,"softWidth":)" +
                                 v + R"(,"jitter":)" + v + R"(,"mode":")" + mode + "\"}";
        const Bytes out = run_cells(json, in, w, h);
        EXPECT_EQ(out.size(), in.size()) << json;
      }
}

}  // namespace
}  // namespace qv::effects
