/*
 * Follows the sparkle effect from its JSON record to the finished picture. place_sparkles turns a
 * record and a picture into glints, each holding x, y, half its size and its strength;
 * bin_sparkles then sorts glints into grid cells by their centres. The tests check the counts,
 * spacing and pinning of the placement, the grid's layout and limits, and that the rendered bytes
 * do not depend on the number of threads.
 */
#include "effects/surface/sparkle.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::as_array;
using testing::FromTree;
using testing::with;

// 15 members in array order; appending one more element makes the 16 that the reader refuses
// below.
const std::string kSparkleDefaults =
    R"({"density":80.0,"size":24.0,"sizeUnit":"px","minDistance":0.0,"minDistanceUnit":"%","sizeVariance":0.6,)"
    R"("shape":"cross4","angle":0.0,"placement":"highlights","highlightThreshold":0.7,"brightness":1.0,)"
    R"("color":"#FFFFFF","seed":0,"lockPositions":false,"lockedPositions":[]})";

TEST(SparkleParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<SparkleParameters>({
      reads("{}", AllContexts, kSparkleDefaults),
      reads("[]", AllContexts, kSparkleDefaults),
      reads(R"({"seed":3.6})", AllContexts, with(kSparkleDefaults, {{"seed", "4"}})),
      reads(R"({"seed":-5})", AllContexts, with(kSparkleDefaults, {{"seed", "0"}})),
      fails(R"({"seed":"7"})", FromTree, "expected numeric value"),
      fails(as_array(kSparkleDefaults, "0"), FromValue, "invalid length 16, expected fewer elements in array"),
      fails(R"({"lockPositions":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
  });
}

// Random placement is the default here because those tests pass no picture, while the record's own
// default, "highlights", goes by the picture's brightness.
SparkleParameters with_density(float density, const char* placement = "random") {
  SparkleParameters p;
  p.density = density;
  p.placement = placement;
  return p;
}

// Density counts glints per million pixels, so 100 on a 100 x 100 frame gives one. The large frame
// asks for over eight million glints and stops at the cap of 100000; a negative density or an
// empty frame gives none.
TEST(SparklePlacement, CountsFollowTheDensity) {
  const Bytes none;
  EXPECT_EQ(place_sparkles(none, 1000, 1000, with_density(2.5f)).size(), 3u);  // 2.5 rounds away from zero
  EXPECT_EQ(place_sparkles(none, 3840, 2160, with_density(1e6f)).size(), 100000u);
  EXPECT_TRUE(place_sparkles(none, 1000, 1000, with_density(-4)).empty());
  EXPECT_TRUE(place_sparkles(none, 0, 1000, with_density(80)).empty());
  EXPECT_EQ(place_sparkles(none, 100, 100, with_density(100, "evenGrid")).size(), 1u);
}

TEST(SparklePlacement, SpacingSizesAndPinnedPositions) {
  // 400 per million on half a million pixels asks for 200 glints.
  SparkleParameters p = with_density(400);
  p.minDistance = 10;
  p.minDistanceUnit = "percent";  // of the shorter side: 50 px
  const auto spaced = place_sparkles({}, 1000, 500, p);
  // Ensures that the loop over pairs has something to compare.
  ASSERT_GT(spaced.size(), 20u);
  for (size_t i = 0; i < spaced.size(); ++i)
    for (size_t j = i + 1; j < spaced.size(); ++j)
      EXPECT_GE(std::hypot(spaced[i][0] - spaced[j][0], spaced[i][1] - spaced[j][1]), 50.0f);

  // A size of 1 without variance still comes out at about 2, so small glints are held to a least
  // size. The checks double s[2] because it is half the size.
  SparkleParameters tiny = with_density(50);
  tiny.size = 1;
  tiny.sizeVariance = 0;
  for (const auto& s : place_sparkles({}, 400, 400, tiny)) {
    EXPECT_GE(s[2] * 2, 1.969f);
    EXPECT_LE(s[2] * 2, 2.001f);
  }

  // The draws a snapshot keeps redraw the same glints.
  SparkleParameters free = with_density(60);
  free.seed = 11;
  const auto placed = place_sparkles({}, 300, 200, free);
  SparkleParameters pinned = free;
  // Turns placed glints back into pins: positions become fractions of the frame, and size and
  // strength become the draws behind them. Strength runs from 0.6 to 1, so 0.8 goes back to a draw
  // of 0.5.
  pinned.lockPositions = true;
  for (const auto& s : placed)
    pinned.lockedPositions.push_back({s[0] / 300, s[1] / 200, sparkle_size_draw(s[2] * 2, 300, 200, free),
                                      std::clamp((s[3] - 0.6f) / 0.4f, 0.0f, 1.0f)});
  const auto again = place_sparkles({}, 300, 200, pinned);
  ASSERT_EQ(again.size(), placed.size());
  // The tolerance allows for float rounding on the way to fractions and draws and back.
  for (size_t i = 0; i < placed.size(); ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(again[i][size_t(k)], placed[i][size_t(k)], 1e-3f) << i << " " << k;
  // Pins without a size or strength leave both to the seed, so two calls must still agree.
  pinned.lockedPositions.assign(2, {0.5f, 0.5f, std::nullopt, std::nullopt});  // drawn from the seed
  EXPECT_EQ(place_sparkles({}, 300, 200, pinned), place_sparkles({}, 300, 200, pinned));
}

TEST(SparklePlacement, HighlightsOnlyWhereThePictureIsBright) {
  const std::uint32_t w = 64, h = 48;
  Bytes px(size_t(w) * h * 4, 0);
  // Columns 40 to 63 are opaque white and the rest stay at zero, so a glint placed by brightness
  // must have x of at least 40.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 40; x < w; ++x) std::fill_n(&px[(size_t(y) * w + x) * 4], 4, 255);
  // 3000 per million on 3072 pixels gives about 9 glints.
  SparkleParameters p = with_density(3000, "highlights");
  const auto glints = place_sparkles(px, w, h, p);
  ASSERT_FALSE(glints.empty());
  for (const auto& s : glints) EXPECT_GE(s[0], 40.0f);
  p.highlightThreshold = 1;  // nothing is accepted: each slot keeps its last try at half strength
  for (const auto& s : place_sparkles(px, w, h, p)) EXPECT_LE(s[3], 0.5f);
}

TEST(SparkleEffect, SameGlintsOnAnyThreadCountAndItsTexts) {
  const std::uint32_t w = 65, h = 33;
  Bytes px(size_t(w) * h * 4, 30);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  const char* params = R"({"effectType":"sparkle","placement":"random","density":4000,"size":9,"seed":3})";
  const auto many = qv::testing::run_cpu_effect("surface", params, px, w, h);
  ASSERT_TRUE(many.ok()) << many.error();
  // Equal outputs below would prove little if no glint had been drawn.
  EXPECT_NE(*many, px);
  Result<Bytes> one = Bytes{};
  // An arena of one confines the run to the calling thread; its bytes must match those of the
  // unrestricted run exactly.
  tbb::task_arena(1).execute([&] { one = qv::testing::run_cpu_effect("surface", params, px, w, h); });
  EXPECT_EQ(*one, *many);
  for (size_t i = 3; i < px.size(); i += 4) EXPECT_EQ((*many)[i], 255);
  SparkleParameters p;
  EXPECT_EQ(apply_sparkle_effect(Bytes(5), 1, 1, p).error(), "Sparkle: buffer length 5 does not match 1x1 RGBA (4 bytes)");
  EXPECT_EQ(parse_sparkle_color(" #ffffff "), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(parse_sparkle_color("#FFF"), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(parse_sparkle_color("#FF0000"), (std::array<float, 3>{1, 0, 0}));
}

// Four glints on a 20 x 10 frame give cells of 3 px, as large as the largest radius, and so 7 x 4
// cells once the sizes are rounded up.
TEST(SparkleEffect, GridCellsHoldEverySparkleOnce) {
  const std::vector<gpu::Sparkle> s{{10, 10, 3, 1}, {4, 4, 1, 1}, {9, 3, 2.5f, 1}, {99, 99, 1, 1}};
  const auto g = bin_sparkles(s, 20, 10);
  EXPECT_EQ(g.cell_size, 3);
  EXPECT_EQ(g.width, 7u);
  EXPECT_EQ(g.height, 4u);
  std::vector<std::uint32_t> seen;
  // cell_offsets holds two numbers per cell, the start of its run in cell_indices and the run's
  // length. Collecting all the runs must give every index once, including the glint at 99, 99
  // outside the frame.
  for (size_t c = 0; c < size_t(g.width) * g.height; ++c)
    for (std::uint32_t k = 0; k < g.cell_offsets[c * 2 + 1]; ++k) seen.push_back(g.cell_indices[g.cell_offsets[c * 2] + k]);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // A centre on a cell border counts in the cell after it; one beyond the frame in the last.
  const auto in_cell = [&](std::uint32_t col, std::uint32_t row) { return g.cell_offsets[(row * g.width + col) * 2 + 1]; };
  // The glint at 9, 3 lies on the corner of four cells: 9 / 3 = 3 and 3 / 3 = 1 put it in column
  // 3, row 1, not in column 2, row 0.
  EXPECT_EQ(in_cell(2, 0), 0u);
  EXPECT_EQ(in_cell(3, 1), 1u);
  EXPECT_EQ(in_cell(6, 3), 1u);
  EXPECT_EQ(gpu::sparkle_contribution(3, 0.5f, 0, 4, 0), gpu::sparkle_contribution(3, 0, 0.5f, 4, 1.2f));
}

// A huge frame keeps its grids to about a million cells and a pinned list to the placement's cap.
TEST(SparkleEffect, GridsAndPinnedListsAreBounded) {
  // A radius of 1 would ask for tiny cells; at 16 px the grid is 1024 x 1024, exactly the limit of
  // 2^20 cells.
  const auto g = bin_sparkles({{5, 5, 1, 1}}, 16384, 16384);
  EXPECT_LE(size_t(g.width) * g.height, size_t(1) << 20);
  EXPECT_EQ(g.cell_size, 16);
  SparkleParameters p;
  p.density = 2;
  p.placement = "random";
  p.minDistance = 1;
  p.minDistanceUnit = "px";
  // 16384 x 16384 is about 268.4 million pixels, so a density of 2 gives 536.87, rounded to 537.
  EXPECT_EQ(place_sparkles({}, 16384, 16384, p).size(), 537u);
  p.lockPositions = true;
  // All the pins share one point although a least distance of 1 px is set, and the full cap is
  // still expected, so pins are not thinned by spacing or by density.
  p.lockedPositions.assign(kMaxSparkles + 5, {0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(place_sparkles({}, 64, 64, p).size(), size_t(kMaxSparkles));
}

}  // namespace
}  // namespace qv::effects
