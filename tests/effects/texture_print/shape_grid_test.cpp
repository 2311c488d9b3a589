/*
 * Checks the shape grid effect, which redraws an image as one symbol per cell. The tests follow
 * the data: JSON text into a record, the record and frame size into a parameter block through
 * `grid_block`, and whole frames through the effect call. The image tests start from flat frames,
 * so differences in the output come from the symbols and not from the picture. They share `kMono`,
 * an unfinished JSON object that a test completes with its own keys.
 */
#include "effects/texture_print/shape_grid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// Eleven fields in array order, which the `as_array` row depends on when it reads the same record
// back from a plain list.
const std::string kShapeGridDefaults =
    R"({"shapeSet":"crosses","shapeCellSize":1.8,"shapeCellSizeUnit":"%","shapeAngle":0.0,"shapeGap":0.06,)"
    R"("shapeDensity":1.35,"shapeRelief":0.0,"shapeLightAngle":135.0,"shapeColorMode":"source",)"
    R"("printInkColor":"#141414","printPaperColor":"#edf0f2"})";

// The extra `"0"` makes a twelfth element, one more than the record holds. In text input the wrong
// type is placed at column 20, the closing quote of `"2"`.
TEST(ShapeGridParameters, ReadsAsGiven) {
  run_rows<ShapeGridParameters>({
      reads("{}", AllContexts, kShapeGridDefaults),
      reads("[]", AllContexts, kShapeGridDefaults),
      reads(as_array(kShapeGridDefaults), AllContexts, kShapeGridDefaults),
      reads(R"(["dots",12,"px"])", AllContexts,
            with(kShapeGridDefaults,
                 {{"shapeSet", R"("dots")"}, {"shapeCellSize", "12.0"}, {"shapeCellSizeUnit", R"("px")"}})),
      // Texts in other capitals are kept as given; a key in other capitals is ignored.
      reads(R"({"ShapeSet":"dots","shapeColorMode":"Mono","shapeGap":5})", AllContexts,
            with(kShapeGridDefaults, {{"shapeGap", "5.0"}, {"shapeColorMode", R"("Mono")"}})),
      fails(as_array(kShapeGridDefaults, "0"), FromValue, "invalid length 12, expected fewer elements in array"),
      fails(R"({"shapeCellSize":"2"})", FromTree, R"(invalid type: string "2", expected f32)"),
      fails(R"({"shapeCellSize":"2"})", FromText, R"(invalid type: string "2", expected f32 at line 1 column 20)"),
      fails(R"({"printInkColor":null})", FromTree, "invalid type: null, expected a string"),
      fails("\"dots\"", FromTree, R"(invalid type: string "dots", expected struct ShapeGridParameters)"),
  });
}

// Takes a text through the reader and the set-up for a frame of w by h, checks that the shape grid
// kernel was chosen, and returns its block as typed floats.
gpu::ShapeGridParams grid_block(const std::string& text, std::uint32_t w, std::uint32_t h) {
  const auto record = shape_grid_parameters_from_value(json::parse(text).value());
  EXPECT_TRUE(record.ok()) << text;
  const gpu::PerPixelParams p = shape_grid_per_pixel_params(*record, w, h);
  EXPECT_EQ(p.kernel_id, 33u);
  return gpu::per_pixel_block<gpu::ShapeGridParams>(p);
}

TEST(ShapeGridSetUp, CellSetsRangesAndColours) {
  // 0.1 percent of 100 would be a tenth of a pixel, so the cell is raised to 4. The next line
  // takes 10 percent of the shorter side, 100, not of 300.
  EXPECT_EQ(grid_block(R"({"shapeCellSize":0.1,"shapeCellSizeUnit":"%"})", 100, 100).cell, 4.0f);
  EXPECT_EQ(grid_block(R"({"shapeCellSize":10,"shapeCellSizeUnit":"%"})", 300, 100).cell, 10.0f);
  EXPECT_EQ(grid_block(R"({"shapeCellSize":12,"shapeCellSizeUnit":"PX"})", 100, 100).cell, 12.0f);
  // The order of this list is the numbering: the set at index i must resolve to i + 1.
  const char* sets[] = {"dots", "crosses", "lines", "diamonds", "dominoes", "rings", "triangles", "sparkles"};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(grid_block(std::string(R"({"shapeSet":")") + sets[i] + "\"}", 8, 8).shape_set, float(i + 1));
  // 0 stands for the mixed set, and an unknown or differently capitalised name falls back to it as
  // well.
  for (const char* other : {"mixed", "Dots", ""})
    EXPECT_EQ(grid_block(std::string(R"({"shapeSet":")") + other + "\"}", 8, 8).shape_set, 0.0f) << other;
  // Gap and density stop at 0.7 and 1.5, relief at 0. `Mono` with a capital does not switch mono
  // on. `red` is not accepted as a colour and gives black, not the record's default ink of
  // #141414, while the valid paper colour arrives on the 0 to 255 scale.
  auto b = grid_block(R"({"shapeGap":5,"shapeDensity":9,"shapeRelief":-1,"shapeColorMode":"Mono",)"
                      R"("printInkColor":"red","printPaperColor":"#ff8000","shapeAngle":90,"shapeLightAngle":90})",
                      8, 8);
  EXPECT_EQ((std::array{b.gap, b.density, b.relief, b.mono}), (std::array{0.7f, 1.5f, 0.0f, 0.0f}));
  EXPECT_EQ((std::array{b.ink_r, b.ink_g, b.ink_b}), (std::array{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ((std::array{b.paper_r, b.paper_g, b.paper_b}), (std::array{255.0f, 128.0f, 0.0f}));
  EXPECT_NEAR(b.sin_angle, 1.0f, 1e-6f);
  // Image rows count downwards, so a light at 90 degrees, straight up, has a negative y.
  EXPECT_NEAR(b.light_y, -1.0f, 1e-6f);
  EXPECT_EQ(grid_block(R"({"shapeColorMode":"mono"})", 8, 8).mono, 1.0f);
}

Bytes shape_grid_flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  Bytes b(std::size_t(w) * h * 4, v);
  // Alpha is set back to 255 so that v is a shade of grey and not also a transparency.
  for (std::size_t i = 3; i < b.size(); i += 4) b[i] = 255;
  return b;
}

std::array<int, 3> rgb_at(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &b[(std::size_t(y) * w + x) * 4];
  return {p[0], p[1], p[2]};
}

// Ends in a comma, so a test has to append at least one key and the closing brace. Pure red ink on
// pure blue paper lets a single pixel tell which of the two it got.
const std::string kMono = R"({"effectType":"shape_grid","shapeCellSizeUnit":"px","shapeGap":0,"shapeDensity":1,)"
                          R"("shapeColorMode":"mono","printInkColor":"#ff0000","printPaperColor":"#0000ff",)";

TEST(RunShapeGridEffect, SymbolsGrowWithDarknessOverPaper) {
  // Black: the dot's radius is 0.86 of the half cell; white: 0.1744.
  auto black = qv::testing::run_cpu_effect("texture", kMono + R"("shapeCellSize":8,"shapeSet":"dots"})",
                                           shape_grid_flat(16, 16, 0), 16, 16);
  ASSERT_TRUE(black.ok()) << black.error();
  EXPECT_EQ(rgb_at(*black, 16, 4, 4), (std::array{255, 0, 0}));  // the cell's middle is ink
  // This pixel is about two pixels from the cell's middle. The half cell is 4, so the black dot's
  // radius of 0.86 x 4 = 3.44 covers it, while the white dot's 0.1744 x 4 = 0.70 does not reach it
  // further down.
  EXPECT_EQ(rgb_at(*black, 16, 2, 4), (std::array{255, 0, 0}));
  EXPECT_EQ(rgb_at(*black, 16, 8, 8), (std::array{0, 0, 235}));  // a cell corner is paper on the cell line
  auto white = qv::testing::run_cpu_effect("texture", kMono + R"("shapeCellSize":8,"shapeSet":"dots"})",
                                           shape_grid_flat(16, 16, 255), 16, 16);
  ASSERT_TRUE(white.ok());
  EXPECT_EQ(rgb_at(*white, 16, 4, 4), (std::array{255, 0, 0}));
  EXPECT_EQ(rgb_at(*white, 16, 2, 4), (std::array{0, 0, 255}));
  // The triangle points up: ink above the middle, paper below its base at 0.52 of the half cell.
  auto tri = qv::testing::run_cpu_effect("texture", kMono + R"("shapeCellSize":16,"shapeSet":"triangles"})",
                                         shape_grid_flat(16, 16, 0), 16, 16);
  ASSERT_TRUE(tri.ok());
  EXPECT_EQ(rgb_at(*tri, 16, 8, 2), (std::array{255, 0, 0}));
  EXPECT_EQ(rgb_at(*tri, 16, 8, 14), (std::array{0, 0, 255}));
  // Source colours: the symbol takes the cell's own colour.
  Bytes tinted = shape_grid_flat(16, 16, 0);
  // Green alone is raised, giving a cell colour that is neither the ink nor the paper.
  for (std::size_t i = 0; i < tinted.size(); i += 4) tinted[i + 1] = 40;
  // `shapeColorMode` now occurs twice in the text, as `mono` from `kMono` and as `source` here.
  // The later one has to win for the cell's own colour to appear.
  auto own = qv::testing::run_cpu_effect(
      "texture", kMono + R"("shapeCellSize":8,"shapeSet":"dots","shapeColorMode":"source"})", tinted, 16, 16);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(rgb_at(*own, 16, 4, 4), (std::array{0, 40, 0}));
}

TEST(RunShapeGridEffect, MixedSetsVaryByCellAndOddFramesRender) {
  // A strip of eight cells, all black, so a difference between two cells can come just from the
  // symbol drawn in them.
  auto mixed = qv::testing::run_cpu_effect("texture", kMono + R"("shapeCellSize":8,"shapeSet":"mixed"})",
                                           shape_grid_flat(64, 8, 0), 64, 8);
  ASSERT_TRUE(mixed.ok());
  std::set<Bytes> cells;
  // Cuts out each 8 by 8 cell row by row, 32 bytes at a time. The set drops equal cells, so its
  // size is the number of different drawings.
  for (std::uint32_t c = 0; c < 8; ++c) {
    Bytes cell;
    for (std::uint32_t y = 0; y < 8; ++y)
      cell.insert(cell.end(), mixed->begin() + (y * 64 + c * 8) * 4, mixed->begin() + (y * 64 + c * 8 + 8) * 4);
    cells.insert(cell);
  }
  // Asks for three different cells out of eight, which leaves room for the choice to repeat a
  // symbol.
  EXPECT_GE(cells.size(), 3u);
  // A single pixel, a very wide strip, and a cell of a million pixels on a 9 by 7 frame, all with
  // relief and a turned grid. Just success and the output size are checked.
  for (auto [w, h, cell] : {std::tuple{1u, 1u, 4}, {8000u, 8u, 4}, {9u, 7u, 1000000}}) {
    const std::string json =
        kMono + R"("shapeRelief":0.7,"shapeAngle":33,"shapeCellSize":)" + std::to_string(cell) + "}";
    auto out = qv::testing::run_cpu_effect("texture", json, shape_grid_flat(w, h, 90), w, h);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), std::size_t(w) * h * 4);
  }
  // A 10 by 10 frame needs 400 bytes, so a buffer one byte short is refused.
  EXPECT_EQ(qv::testing::run_cpu_effect("texture", R"({"effectType":"shape_grid"})", Bytes(399), 10, 10).error(),
            "Shape Grid: image size mismatch (399 vs 400)");
}

}  // namespace
}  // namespace qv::effects
