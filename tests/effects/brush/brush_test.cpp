/*
 * Follows the brush from its JSON record to painted pixels. prepare_brush_dabs turns strokes into
 * pixel-space dabs with run numbers, while encode_brush yields runs with a cell grid for
 * composite_brush_runs_cpu to paint. A slow reference painter works from the prepared dabs without
 * a grid, and the two results must match byte for byte. Order matters: strokes sharing an id form
 * one run only while they are adjacent, and a later run paints on the result of the earlier ones.
 * The last test enters through the effect's name and JSON text.
 */
#include "effects/brush/brush.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Nine fields in positional order, which is why the ten-element array below is refused. The
// replacements given to with are raw JSON, so a string value brings its own quotes.
const std::string brush_defaults =
    R"({"strokes":[],"defaultSize":8.0,"defaultSizeUnit":"%","defaultHardness":0.7,"defaultColor":"#ffffff",)"
    R"("defaultOpacity":1.0,"defaultShape":"round","defaultMode":"normal","defaultBgColor":"#000000"})";

TEST(BrushParameters, ReadsAsGivenWithEveryDefault) {
  // A stroke inside the array has defaults of its own: the one with only strokeId, x and sizeUnit
  // comes back with size 8.0 and hardness 0.7. A bad field in the second stroke fails the whole
  // record.
  run_rows<BrushParameters>({
      reads("{}", AllContexts, brush_defaults),
      reads("[]", AllContexts, brush_defaults),
      reads(R"([[],4,"px"])", AllContexts,
            with(brush_defaults, {{"defaultSize", "4.0"}, {"defaultSizeUnit", R"("px")"}})),
      // The colour stays a text for the effect to parse.
      reads(R"({"defaultColor":"red","defaultMode":"dodge"})", AllContexts,
            with(brush_defaults, {{"defaultColor", R"("red")"}, {"defaultMode", R"("dodge")"}})),
      reads(R"({"strokes":[{"strokeId":"s1","x":0.25,"sizeUnit":"px"}]})", AllContexts,
            with(brush_defaults, {{"strokes", R"([{"strokeId":"s1","x":0.25,"y":0.0,"size":8.0,"sizeUnit":"px",)"
                                              R"("hardness":0.7,"color":"#ffffff","opacity":1.0,"angle":0.0,)"
                                              R"("shape":"round","mode":"normal"}])"}})),
      fails(R"({"strokes":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"strokes":[{},{"y":"a"}]})", FromTree, "invalid type: string \"a\", expected f32"),
      fails(R"({"defaultColor":[0,0,0,255]})", FromTree, "invalid type: sequence, expected a string"),
      fails(R"([[],8,"%",0.7,"#ffffff",1,"round","normal","#000000",0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct BrushParameters"),
  });
}

// Sizes are in pixels here, unlike the record's default of percent, while x and y are fractions of
// the image. Hardness defaults to 1, so a dab has a hard edge unless a test asks for falloff.
BrushStroke dab(std::string id, float x, float y, float size, std::string mode = "normal", float opacity = 1,
                std::string color = "#ffffff", float hardness = 1, std::string shape = "round", float angle = 0) {
  // Positional initialisation follows the member order of BrushStroke, which differs from this
  // function's parameter order: hardness comes before colour, and mode goes last.
  return BrushStroke{std::move(id),  x, y, size, "px", hardness, std::move(color), opacity, angle, std::move(shape),
                     std::move(mode)};
}

TEST(BrushDabs, PreparesRunsRadiiColoursAndAlpha) {
  // The id "a" returns after "b" and must open a third run instead of joining the first, hence the
  // run numbers 0, 0, 1, 2 below.
  std::vector<BrushStroke> strokes{dab("a", 0, 0, 2), dab("a", 0, 0, 0.1f), dab("b", 1.5f, 0.5f, 4), dab("a", 0, 0, 4)};
  // Surrounding spaces and repeated # signs are tolerated, and the last two digits are alpha: 0x80
  // is 128 / 255, about 0.502.
  strokes[0].color = "  ##FF000080 ";
  strokes[1].color = "#12345";
  // Positions scale with the 40 x 20 image, while pixel sizes scale with the last argument, 0.5.
  auto dabs = prepare_brush_dabs(strokes, 40, 20, 0.5f);
  ASSERT_TRUE(dabs.ok()) << dabs.error();
  ASSERT_EQ(dabs->size(), 4u);
  const std::uint64_t runs[] = {0, 0, 1, 2};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*dabs)[i].run, runs[i]);
  // 2 px at render scale 0.5 is a radius of 1; 0.1 px is raised to half a pixel.
  EXPECT_FLOAT_EQ((*dabs)[0].inv_radius, 1);
  EXPECT_FLOAT_EQ((*dabs)[1].inv_radius, 2);
  // The half box is the radius plus one pixel, here 1 + 1.
  EXPECT_FLOAT_EQ((*dabs)[0].half_box, 2);
  EXPECT_FLOAT_EQ((*dabs)[0].r, 1);
  EXPECT_FLOAT_EQ((*dabs)[0].g, 0);
  EXPECT_NEAR((*dabs)[0].alpha, 0.502f, 0.001f);
  EXPECT_FLOAT_EQ((*dabs)[1].b, 1);  // five digits: opaque white
  EXPECT_FLOAT_EQ((*dabs)[1].alpha, 1);
  // x beyond the right edge sits on it.
  EXPECT_FLOAT_EQ((*dabs)[2].cx, 40);
  // y = 0.5 of the height 20.
  EXPECT_FLOAT_EQ((*dabs)[2].cy, 10);

  // Five strokes go in and "r" is dropped, so from index 2 on the results are shifted: 2 is "s"
  // and 3 is "t".
  std::vector<BrushStroke> percent{dab("p", 0.5f, 0.5f, 10), dab("q", 0, 0, 4, "erase", 0.6f, "#00000000"),
                                   dab("r", 0, 0, 4, "normal", 1, "#00000000"), dab("s", 0, 0, 4, "sponge", 3),
                                   dab("t", 0, 0, 4, "normal", 1, "#fff", 1, "square")};
  percent[0].sizeUnit = "%";
  auto more = prepare_brush_dabs(percent, 40, 20, 1);
  ASSERT_TRUE(more.ok()) << more.error();
  ASSERT_EQ(more->size(), 4u);                   // normal paint in a transparent colour is left out
  // The stroke size acts as a radius: 10 % of 20 is 2, whose inverse is 0.5.
  EXPECT_FLOAT_EQ((*more)[0].inv_radius, 0.5f);  // 10 % of the shorter side, 20
  // The same transparent colour that removes "r" does not remove an eraser, which has no use for
  // the colour.
  EXPECT_EQ((*more)[1].mode, gpu::kBrushErase);
  EXPECT_FLOAT_EQ((*more)[1].alpha, 0.6f);  // an eraser's alpha is its opacity alone
  EXPECT_FLOAT_EQ((*more)[2].alpha, 1);     // capped
  EXPECT_EQ((*more)[3].shape, gpu::kBrushSquare);
  // A square's corner lies sqrt(2) radii from its centre, so the box has to reach that far to hold
  // it when turned. The factor applies even at angle 0.
  EXPECT_FLOAT_EQ((*more)[3].half_box, 4 * 1.4142135f + 1);
}

// Shape names are case sensitive, so "Round" is an error and not a fallback to round. Past 100000
// dabs the rest is cut off without an error.
TEST(BrushDabs, RefusesAnUnknownShapeAndStopsAtTheRecordLimit) {
  auto round = prepare_brush_dabs({dab("a", 0, 0, 2, "normal", 1, "#fff", 1, "Round")}, 8, 8, 1);
  ASSERT_FALSE(round.ok());
  EXPECT_EQ(round.error(), "Brush: unsupported shape 'Round'");
  // One stroke more than the limit, so exactly the last one falls outside it.
  std::vector<BrushStroke> many(100001, dab("a", 0.5f, 0.5f, 1));
  many.back().shape = "star";  // beyond the limit: never read
  auto dabs = prepare_brush_dabs(many, 8, 8, 1);
  ASSERT_TRUE(dabs.ok()) << dabs.error();
  EXPECT_EQ(dabs->size(), 100000u);
}

TEST(BrushRuns, GridListsEachDabInTheCellsItCanTouch) {
  // 100 x 40 with a 3 px dab: 16 px cells, 7 x 3 of them. A centre on the right edge is listed
  // in the last column.
  auto runs = encode_brush({dab("a", 0.2f, 0.5f, 3), dab("a", 1.0f, 0.0f, 3), dab("b", 0.5f, 0.5f, 30)}, 100, 40, 1);
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 2u);
  const gpu::BrushGestureRun& first = (*runs)[0];
  // 100 / 16 and 40 / 16 round up to 7 and 3, so partial cells at the right and bottom edges are
  // counted.
  EXPECT_EQ(first.params.grid_w, 7u);
  EXPECT_EQ(first.params.grid_h, 3u);
  // The small dab's box is only 8 px wide (2 x 4), yet the cells stay at 16 px.
  EXPECT_FLOAT_EQ(first.params.cell_size, 16);
  // One more offset than there are cells: cell c owns the indices from offset c up to offset c +
  // 1, and the extra entry closes the last cell.
  ASSERT_EQ(first.cell_offsets.size(), 7u * 3 + 1);
  auto cell_of = [&](std::uint32_t gx, std::uint32_t gy) {
    // Cells are numbered row by row, so (1, 1) is cell 8 in a grid 7 wide.
    const std::uint32_t c = gy * first.params.grid_w + gx;
    return std::vector<std::uint32_t>(first.cell_indices.begin() + first.cell_offsets[c],
                                      first.cell_indices.begin() + first.cell_offsets[c + 1]);
  };
  // Dab 0 at (20, 20), half box 4: columns 1, rows 1. Dab 1 at (100, 0): the last column, row 0.
  EXPECT_EQ(cell_of(1, 1), std::vector<std::uint32_t>{0});
  EXPECT_EQ(cell_of(6, 0), std::vector<std::uint32_t>{1});
  // Two entries in total prove that neither dab is also listed in a neighbouring cell.
  EXPECT_EQ(first.cell_indices.size(), 2u);
  // The large dab widens its own run's cells: 2 x 31 px.
  EXPECT_FLOAT_EQ((*runs)[1].params.cell_size, 62);
  // 100 / 62 rounds up to 2 columns, and 40 / 62 to 1 row.
  EXPECT_EQ((*runs)[1].params.grid_w, 2u);
  EXPECT_EQ((*runs)[1].params.grid_h, 1u);
  // No strokes is a success with no runs, not an error.
  auto none = encode_brush({}, 10, 10, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The composite rule as written: each run takes, per pixel, its strongest dab over every dab of
// the run (no grid), ties to the later, then applies it by mode to the running image.
Bytes reference_brush(const Bytes& input, std::uint32_t w, std::uint32_t h, const std::vector<BrushDab>& dabs) {
  // Strength by distance in radii: 1 inside the hard core, 0 from the radius outwards, and a
  // smooth fall between. A square measures the larger of the two offsets in its own rotated axes;
  // a round dab uses the plain distance.
  auto coverage = [](const BrushDab& d, float dx, float dy) {
    const float r = d.shape == gpu::kBrushSquare ? std::max(std::abs(dx * d.cos_angle + dy * d.sin_angle),
                                                            std::abs(-dx * d.sin_angle + dy * d.cos_angle)) *
                                                       d.inv_radius
                                                 : std::sqrt(dx * dx + dy * dy) * d.inv_radius;
    if (r <= 0) return 1.0f;
    // Tested before the hardness, so at hardness 1 the rim itself (r = 1) is still unpainted.
    if (r >= 1) return 0.0f;
    if (r <= d.hardness) return 1.0f;
    // The floor keeps the divisor off zero as hardness nears 1. With hardness 0 and r = 0.5, t is
    // 0.5 and the result is 1 - 0.125 x 4 = 0.5.
    const float t = (r - d.hardness) / std::max(1 - d.hardness, 0.000001f);
    return 1 - t * t * t * (t * (6 * t - 15) + 10);
  };
  Bytes out = input;
  for (std::size_t first = 0; first < dabs.size();) {
    // A run is a stretch of neighbouring dabs with equal run numbers; end stops one past it.
    std::size_t end = first;
    while (end < dabs.size() && dabs[end].run == dabs[first].run) ++end;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        float best = 0;
        const BrushDab* win = nullptr;
        for (std::size_t i = first; i < end; ++i) {
          const float dx = float(x) - dabs[i].cx, dy = float(y) - dabs[i].cy;
          // The same box the grid is built from, so both painters leave out the same far dabs.
          if (std::abs(dx) > dabs[i].half_box || std::abs(dy) > dabs[i].half_box) continue;
          const float a = coverage(dabs[i], dx, dy) * dabs[i].alpha;
          // With >= an equally strong later dab replaces the earlier one. Strengths up to 0.0001
          // count as no paint.
          if (a > 0.0001f && a >= best) best = a, win = &dabs[i];
        }
        if (!win) continue;
        std::uint8_t* px = &out[(std::size_t(y) * w + x) * 4];
        // Read from the untouched input, not from the running image, because erasing has to bring
        // back the original.
        const std::uint8_t* base = &input[(std::size_t(y) * w + x) * 4];
        float v[4], a = best;
        for (int c = 0; c < 4; ++c) v[c] = px[c] / 255.0f;
        // Taken before the loop below changes v in place; otherwise green and blue would be pulled
        // towards a brightness that already includes the new red.
        const float lum = 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2];
        const float colour[3] = {win->r, win->g, win->b};
        for (int c = 0; c < 3; ++c) {
          switch (win->mode) {
            case gpu::kBrushErase:
              v[c] = v[c] * (1 - a) + base[c] / 255.0f * a;
              break;
            case gpu::kBrushDodge:
              v[c] = std::min(v[c] + 0.5f * a, 1.0f);
              break;
            case gpu::kBrushBurn:
              v[c] *= 1 - 0.5f * a;
              break;
            case gpu::kBrushSponge:
              v[c] += (lum - v[c]) * 0.7f * a;
              break;
            default:
              v[c] = colour[c] * a + v[c] * (1 - a);
          }
        }
        // Alpha changes only for erase and normal; dodge, burn and sponge leave it as it was.
        if (win->mode == gpu::kBrushErase) v[3] = v[3] * (1 - a) + base[3] / 255.0f * a;
        if (win->mode == gpu::kBrushNormal) v[3] = 1 - (1 - v[3]) * (1 - a);
        // Adding 0.5 before the cut rounds to nearest. The result is stored as bytes after each
        // run, so the next run starts from rounded values.
        for (int c = 0; c < 4; ++c) px[c] = std::uint8_t(std::clamp(v[c] * 255 + 0.5f, 0.0f, 255.0f));
      }
    first = end;
  }
  return out;
}

Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes out(std::size_t(w) * h * 4);
  // A fixed pattern: neighbouring bytes differ by 37, with 11 more for each new pixel, modulo 256.
  // Byte 4 is 148 + 11 = 159.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t((i * 37 + i / 4 * 11) % 256);
  return out;
}

// Every mode and both shapes, runs that overlap and repeat, on an image the grid splits.
std::vector<BrushStroke> mixed_strokes() {
  // The two "s1" dabs overlap within one run, where only the stronger counts; the remaining ids
  // give one run apiece.
  return {dab("s1", 0.3f, 0.4f, 6, "normal", 0.8f, "#ff8000", 0.3f),
          dab("s1", 0.35f, 0.45f, 6, "normal", 0.8f, "#ff8000", 0.3f),
          dab("s2", 0.6f, 0.5f, 9, "burn", 0.9f, "#fff", 0),
          dab("s3", 0.5f, 0.3f, 5, "dodge", 0.7f, "#ffffffc0", 0.5f, "square", 30),
          dab("s4", 0.2f, 0.7f, 7, "sponge", 1, "#fff", 0.8f),
          dab("s5", 0.32f, 0.42f, 8, "eraser", 0.75f, "#00000000", 0.6f),
          dab("s6", 0.9f, 0.9f, 12, "paint", 0.5f, "#2040ff80", 0.2f, "square", 45)};
}

TEST(BrushComposite, FollowsTheRuleWrittenOut) {
  // Neither side is a multiple of 16, which leaves partly filled cells at the edges.
  const std::uint32_t w = 53, h = 37;
  const Bytes input = gradient(w, h);
  const auto strokes = mixed_strokes();
  auto dabs = prepare_brush_dabs(strokes, w, h, 1);
  auto runs = encode_brush(strokes, w, h, 1);
  ASSERT_TRUE(dabs.ok() && runs.ok());
  const Bytes expected = reference_brush(input, w, h, *dabs);
  const Bytes cpu = composite_brush_runs_cpu(input, w, h, *runs);
  // Without this, two painters that both did nothing would pass.
  ASSERT_NE(expected, input);
  int most = 0;
  // Keeps the largest byte difference, so a failure reports how far apart the results are.
  for (std::size_t i = 0; i < cpu.size(); ++i) most = std::max(most, std::abs(int(cpu[i]) - int(expected[i])));
  EXPECT_EQ(most, 0);
}

// Alpha of one pixel after painting transparent black with white dabs at its centre.
int painted_alpha(const std::vector<BrushStroke>& strokes) {
  const Bytes clear(9 * 9 * 4, 0);
  auto runs = encode_brush(strokes, 9, 9, 1);
  // A fatal ASSERT needs a function returning void, so this one can only record the failure.
  EXPECT_TRUE(runs.ok());
  // Byte 3 of pixel (4, 4) in rows of 9 pixels.
  return composite_brush_runs_cpu(clear, 9, 9, *runs)[(4 * 9 + 4) * 4 + 3];
}

TEST(BrushComposite, StrongestDabOfAStrokeAndEveryStrokeInTurn) {
  // (4, 4) is the centre of the 9 x 9 image: x = y = 4 / 9.
  const float c = 4.0f / 9;
  // Two equal dabs of one stroke do not add up: 0.5 x 255 + 0.5 gives 128, the same as a single
  // dab.
  EXPECT_EQ(painted_alpha({dab("a", c, c, 3, "normal", 0.5f), dab("a", c, c, 3, "normal", 0.5f)}), 128);
  // Two strokes: 0.5 over the first run's stored 128 of 255.
  EXPECT_EQ(painted_alpha({dab("a", c, c, 3, "normal", 0.5f), dab("b", c, c, 3, "normal", 0.5f)}), 192);
  // Hardness 1: full strength just inside the radius, nothing from it outwards.
  EXPECT_EQ(painted_alpha({dab("a", c + 2.9f / 9, c, 3)}), 255);
  // The dab's centre is at x = 7, three pixels from the sampled one and so exactly one radius
  // away.
  EXPECT_EQ(painted_alpha({dab("a", c + 3.0f / 9, c, 3)}), 0);
  // Hardness 0 falls off from the centre: at half the radius 1 - s(0.5) = 0.5.
  EXPECT_EQ(painted_alpha({dab("a", c + 2.0f / 9, c, 4, "normal", 1, "#fff", 0)}), 128);
}

TEST(BrushComposite, ModesOnOnePixel) {
  struct Case {
    const char* mode;
    const char* color;
    // Worked at full strength: burn halves the colours, and dodge adds 127.5, so 100 becomes 227.5
    // and rounds to 228 while 200 stops at 255. Sponge takes 200 to 200 - 0.7 x 75.8 = 146.9,
    // stored as 147.
    std::array<std::uint8_t, 4> expected;
  };
  // Over (200, 100, 50, 128), one full-strength dab.
  const Case cases[] = {
      {"normal", "#0000ff", {0, 0, 255, 255}},
      {"burn", "#fff", {100, 50, 25, 128}},
      {"dodge", "#fff", {255, 228, 178, 128}},
      // lum = 0.299 200 + 0.587 100 + 0.114 50 = 124.2 of 255, 70 % of the way.
      {"sponge", "#fff", {147, 117, 102, 128}},
  };
  for (const Case& c : cases) {
    const Bytes pixel{200, 100, 50, 128};
    // The dab sits exactly on the only pixel, so its distance is 0 and its coverage 1.
    auto runs = encode_brush({dab("a", 0, 0, 2, c.mode, 1, c.color)}, 1, 1, 1);
    ASSERT_TRUE(runs.ok());
    const Bytes out = composite_brush_runs_cpu(pixel, 1, 1, *runs);
    EXPECT_EQ(out, Bytes(c.expected.begin(), c.expected.end())) << c.mode;
  }
}

// The first run paints the pixel solid red. A full erase must then return the input bytes, alpha
// 40 included.
TEST(BrushComposite, EraseRestoresTheInputNotTheLastRun) {
  const Bytes input{10, 20, 30, 40};
  auto runs =
      encode_brush({dab("a", 0, 0, 2, "normal", 1, "#ff0000"), dab("b", 0, 0, 2, "erase", 1, "#00000000")}, 1, 1, 1);
  ASSERT_TRUE(runs.ok());
  EXPECT_EQ(composite_brush_runs_cpu(input, 1, 1, *runs), input);
}

TEST(BrushEffect, DispatcherAnswers) {
  const Bytes input = gradient(5, 4);
  auto empty = qv::testing::run_cpu_effect("brush", R"({"strokes":[]})", input, 5, 4);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, input);
  // The size is checked even when there are no strokes to paint: 5 x 4 x 4 = 80 bytes are
  // expected.
  auto mismatch = qv::testing::run_cpu_effect("brush", "{}", Bytes(7), 5, 4);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Brush: image size mismatch (7 vs 80)");
  auto shape = qv::testing::run_cpu_effect("brush", R"({"strokes":[{"strokeId":"a","shape":"star"}]})", input, 5, 4);
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error(), "Brush: unsupported shape 'star'");
  auto bad = qv::testing::run_cpu_effect("brush", R"({"strokes":3})", input, 5, 4);
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 is a prefix test, which leaves the parser's own wording after the prefix
  // free to change.
  EXPECT_EQ(bad.error().rfind("Invalid brush parameters: ", 0), 0u) << bad.error();
  // One pixel, painted through whichever path the machine has.
  auto one = qv::testing::run_cpu_effect(
      "brush", R"({"strokes":[{"strokeId":"a","x":0,"y":0,"size":2,"sizeUnit":"px","color":"#00ff00","opacity":1}]})",
      Bytes{200, 100, 50, 128}, 1, 1);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(*one, (Bytes{0, 255, 0, 255}));
}

}  // namespace
}  // namespace qv::effects
