// The ASCII effect: the glyph picked from each cell's statistics, the atlas from the system's
// monospace font, and the edge sizes.
#include <gtest/gtest.h>

#include "effects/texture_print/ascii.hpp"
#include "effects/texture_print/ascii_atlas.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

AsciiParameters ascii_params(std::string_view text) {
  return std::move(ascii_parameters_from_value(std::move(json::parse(text)).value())).value();
}

Bytes cells(std::uint32_t cell, const std::vector<std::array<std::uint8_t, 4>>& colours) {
  const std::uint32_t w = cell * std::uint32_t(colours.size()), h = cell;
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      std::copy(colours[x / cell].begin(), colours[x / cell].end(), &px[(std::size_t(y) * w + x) * 4]);
  return px;
}

TEST(AsciiCells, StatisticsAndIndexFollowTheRule) {
  // Alpha-weighted mean: a half-transparent white pixel beside an opaque black one.
  const Bytes px = {255, 255, 255, 128, 0, 0, 0, 255};
  const auto s = compute_cell_stats(px, 2, 1, 2);
  ASSERT_EQ(s.size(), 1u);
  const double a = 128 / 255.0;
  EXPECT_NEAR(s[0].r, 255 * a / (a + 1), 1e-3);
  EXPECT_NEAR(s[0].luminance, a / (a + 1), 1e-5);
  // A fully transparent cell is black with luminance 0.
  EXPECT_EQ(compute_cell_stats(Bytes(16, 0), 2, 2, 2)[0].luminance, 0);
  struct Case {
    float lum, gamma;
    bool invert;
    std::uint32_t n, index;
  } cases[] = {{1, 1, false, 10, 9},    {0, 1, false, 10, 0},   {0.55f, 1, false, 10, 5}, {1, 1, true, 10, 0},
               {0.5f, 2, false, 10, 2}, {0.5f, 0, false, 4, 2}, {0.3f, 1, false, 0, 0},   {2, 1, false, 3, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(char_index(c.lum, c.gamma, c.invert, c.n), c.index) << c.lum << " " << c.gamma << " " << c.n;
}

TEST(AsciiAtlas, ComesFromTheMonospaceFont) {
  auto a = build_glyph_atlas(ascii_params(R"({"cellSize":16,"charset":"minimal"})"), 64, 64);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->num_chars, 5u);
  EXPECT_EQ(a->tile, 16u);
  const std::size_t area = 16 * 16;
  auto ink = [&](std::size_t k) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < area; ++i) n += a->coverage[k * area + i];
    return n;
  };
  EXPECT_EQ(ink(0), 0u);      // the space stays empty
  EXPECT_GT(ink(1), 0u);      // "."
  EXPECT_GT(ink(4), ink(1));  // "@" inks more than "."
  // Bolder weights ink more; a gap shrinks the tile and centres it.
  auto bold = build_glyph_atlas(ascii_params(R"({"cellSize":16,"charset":"minimal","fontWeight":900})"), 64, 64);
  std::size_t bold_ink = 0;
  for (std::size_t i = 0; i < area; ++i) bold_ink += bold->coverage[4 * area + i];
  EXPECT_GT(bold_ink, ink(4));
  auto gap = build_glyph_atlas(ascii_params(R"({"cellSize":16,"cellGap":4})"), 64, 64);
  EXPECT_EQ(gap->tile, 12u);
  EXPECT_EQ(gap->offset, 2);
  EXPECT_EQ(ascii_ramp("custom", "").size(), 1u);
  EXPECT_EQ(ascii_ramp("detailed", "").size(), 69u);
  EXPECT_EQ(ascii_ramp("ascii_long", "").size(), 68u);
  EXPECT_EQ(ascii_ramp("cards", "").size(), 9u);
  EXPECT_EQ(ascii_ramp("Standard", ""), U" .:-=+*#%@");
}

// Cells of known colour: a black cell draws the ramp's space (background only), a white one its
// densest glyph in the foreground colour, or in the cell's own colour in colour mode.
TEST(AsciiEffect, CellsDrawTheGlyphTheirLuminancePicks) {
  const std::uint32_t cell = 12;
  const Bytes in = cells(cell, {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}});
  const std::uint32_t w = cell * 3, h = cell;
  auto out = run_ascii_effect(in, w, h,
                              ascii_params(R"({"cellSize":12,"charset":"custom","ramp":" @",)"
                                           R"("fgColor":[200,100,50,255],"bgColor":[10,20,30,255]})"));
  ASSERT_TRUE(out.ok()) << out.error();
  std::size_t fg_pixels[3] = {0, 0, 0};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &(*out)[(std::size_t(y) * w + x) * 4];
      if (x < cell) ASSERT_EQ((std::array{p[0], p[1], p[2], p[3]}), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
      fg_pixels[x / cell] += p[0] > 10 && p[0] > p[2];  // towards the foreground
    }
  EXPECT_GT(fg_pixels[1], 10u);  // white: "@" in the foreground colour
  EXPECT_EQ(fg_pixels[2], 0u);   // red's luminance 0.21 picks the space
  auto coloured = run_ascii_effect(in, w, h,
                                   ascii_params(R"({"cellSize":12,"charset":"custom","ramp":"@",)"
                                                R"("colorMode":"color","bgColor":[0,0,0,0]})"));
  std::size_t red = 0, clear = 0;
  for (std::size_t i = 0; i < coloured->size(); i += 4) {
    red += (*coloured)[i] > 100 && (*coloured)[i + 1] == 0 && i / 4 % w >= 2 * cell;
    clear += (*coloured)[i + 3] == 0;
  }
  EXPECT_GT(red, 10u);
  EXPECT_GT(clear, 0u);
  // "Color" is not "color": glyphs in the foreground colour.
  auto mono =
      run_ascii_effect(in, w, h, ascii_params(R"({"cellSize":12,"charset":"custom","ramp":"@","colorMode":"Color"})"));
  for (std::size_t i = 0; i < mono->size(); i += 4) ASSERT_EQ((*mono)[i], (*mono)[i + 1]);
}

TEST(AsciiEffect, SizesAndErrors) {
  for (auto [w, h] : {std::pair{1u, 1u}, {8000u, 8u}, {7u, 300u}})
    for (const char* size : {"1", "3", "10", "100000"}) {
      const Bytes img(std::size_t(w) * h * 4, 128);
      auto out =
          run_ascii_effect(img, w, h, ascii_params(std::string(R"({"cellSize":)") + size + R"(,"cellGap":-50})"));
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->size(), img.size());
    }
  EXPECT_EQ(run_ascii_effect(Bytes(12), 2, 2, ascii_params("{}")).error(), "ASCII: image size mismatch (12 vs 16)");
  EXPECT_EQ(*run_ascii_effect({}, 0, 3, ascii_params("{}")), Bytes{});
}

// Both GPU passes against the CPU steps on one picture: the same bytes, give or take one step
// where the float sums of a cell land on the other side of a rounding.
TEST(AsciiEffect, TheGpuPassesMatchTheCpuSteps) {
  if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok()) GTEST_SKIP() << "no GPU device";
  const std::uint32_t w = 53, h = 37;
  Bytes px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 37 + i / 211 * 13) % 256);
  for (const char* json : {R"({"cellSize":6})", R"({"cellSize":7,"colorMode":"color","cellGap":2,"invert":true})",
                           R"({"cellSize":1,"charset":"blocks","gamma":2.2})", R"({"cellSize":80,"colorMode":"color"})",
                           R"({"cellSize":9,"fgColor":[255,40,0,120],"bgColor":[0,0,0,0],"charset":"detailed"})"}) {
    const AsciiParameters p = ascii_params(json);
    auto atlas = build_glyph_atlas(p, w, h);
    ASSERT_TRUE(atlas.ok()) << atlas.error();
    const gpu::AsciiRender render{.cell = atlas->cell,
                                  .atlas = atlas->coverage,
                                  .glyph_w = atlas->tile,
                                  .glyph_h = atlas->tile,
                                  .num_chars = atlas->num_chars,
                                  .fg = p.fgColor,
                                  .bg = p.bgColor,
                                  .cell_colour = p.colorMode == "color",
                                  .invert = p.invert,
                                  .gamma = p.gamma,
                                  .offset_x = atlas->offset,
                                  .offset_y = atlas->offset};
    auto gpu_bytes = gpu::run_ascii_kernel(render, px, w, h);
    ASSERT_TRUE(gpu_bytes.ok()) << gpu_bytes.error();
    const Bytes cpu = render_cells(compute_cell_stats(px, w, h, atlas->cell), render, w, h);
    int worst = 0;
    for (std::size_t i = 0; i < cpu.size(); ++i) worst = std::max(worst, std::abs(int(cpu[i]) - int((*gpu_bytes)[i])));
    EXPECT_LE(worst, 1) << json;
  }
}

}  // namespace
}  // namespace qv::effects
