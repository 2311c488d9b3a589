/*
 * Checks the mosaic effect from JSON record to parameter block to finished pixels. `mosaic_block`
 * carries a text through reading and set-up, so ranges and pattern words can be compared as plain
 * floats. For the image, the flat-tile test works out on its own which source pixel a tile should
 * show and compares the whole frame with that. The remaining tests look at grout and bevel on
 * plain grey, then at extreme frame and tile sizes.
 */
#include "effects/texture_print/mosaic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The eight fields in array order; a row states its expected record as this text with a few keys
// replaced.
const std::string mosaic_defaults =
    R"({"blockSize":6.0,"blockSizeUnit":"%","depth":0.6,"bevel":0.5,"dispersion":0.3,"lightAngle":135.0,)"
    R"("grout":0.1,"tilePattern":"square"})";

// A pattern word is kept as text even when set-up does not know it: `hexagonal` reads without
// error here and resolves to pattern 0 further down. An array of nine elements is one too long,
// but a wrong type inside the first eight is reported ahead of the length.
TEST(MosaicParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<MosaicParameters>({
      reads("{}", AllContexts, mosaic_defaults),
      reads("[]", AllContexts, mosaic_defaults),
      reads(R"([12,"px"])", AllContexts, with(mosaic_defaults, {{"blockSize", "12.0"}, {"blockSizeUnit", R"("px")"}})),
      reads(R"({"tilePattern":"hexagonal"})", AllContexts, with(mosaic_defaults, {{"tilePattern", R"("hexagonal")"}})),
      fails(R"({"tilePattern":2})", FromTree, "invalid type: integer `2`, expected a string"),
      fails(R"({"grout":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"([6,"%",0.6,0.5,0.3,135,0.1,"square",0])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      // A faulty element within the record's length comes first.
      fails(R"([6,"%",0.6,"0.5",0.3,135,0.1,"square",0])", FromTree, "invalid type: string \"0.5\", expected f32"),
  });
}

// Reads the text, builds the per-pixel parameters for a frame of w by h and views them as the
// mosaic block. The kernel id is checked on the way, as the typed view makes sense just for that
// kernel's block.
gpu::MosaicParams mosaic_block(const char* text, std::uint32_t w, std::uint32_t h) {
  const auto record = mosaic_parameters_from_value(json::parse(text).value());
  EXPECT_TRUE(record.ok()) << text;
  const gpu::PerPixelParams p = mosaic_gpu_params(*record, w, h);
  EXPECT_EQ(p.kernel_id, 19u);
  return gpu::per_pixel_block<gpu::MosaicParams>(p);
}

TEST(MosaicSetUp, BlockRangesLightAndPatternWords) {
  auto b = mosaic_block("{}", 200, 100);  // 6 % of the shorter side
  EXPECT_EQ((std::array{b.block, b.depth, b.bevel, b.dispersion, b.grout, b.pattern}),
            (std::array{6.0f, 0.6f, 0.5f, 0.3f, 0.1f, 0.0f}));
  EXPECT_NEAR(b.light_x, -0.70710678f, 1e-6f);  // 135 degrees, y pointing down
  EXPECT_NEAR(b.light_y, -0.70710678f, 1e-6f);
  // Each value here lies outside its range and lands on a bound: a 1 pixel block grows to 2, depth
  // and dispersion stop at 1, bevel at 0, and grout at 0.9, short of covering the tile.
  b = mosaic_block(R"({"blockSize":1,"blockSizeUnit":"px","depth":3,"bevel":-1,"dispersion":2,"grout":5})", 50, 50);
  EXPECT_EQ((std::array{b.block, b.depth, b.bevel, b.dispersion, b.grout}), (std::array{2.0f, 1.0f, 0.0f, 1.0f, 0.9f}));
  // Matching is exact, capitals included. `Hex` and `hexagonal` fall back to 0, which is also what
  // `square` gives.
  for (auto [word, id] : {std::pair{"brick", 1.0f},
                          {"hex", 2.0f},
                          {"diamond", 3.0f},
                          {"blocks", 4.0f},
                          {"Hex", 0.0f},
                          {"hexagonal", 0.0f}}) {
    const std::string text = std::string(R"({"tilePattern":")") + word + "\"}";
    EXPECT_EQ(mosaic_block(text.c_str(), 8, 8).pattern, id) << word;
  }
}

// Red follows the column and green the row, so a sample taken from the wrong place shows up in the
// colour. On the 23 by 17 frame neither wraps: red ends at 22 x 9 + 3 = 201 and green at 16 x 11 +
// 7 = 183. The alpha of 200 tells a copied alpha from one set to 255.
Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 9 + 3), p[1] = std::uint8_t(y * 11 + 7), p[2] = std::uint8_t((x * y) % 256), p[3] = 200;
    }
  return b;
}

// Flat tiles (no depth, dispersion or grout) are the pixel at each tile's centre, lit by the
// flat normal: 0.5 + 0.5 x the light's z (0.65 over the length of (cos, -sin, 0.65)).
struct FlatTiles {
  // The pattern word goes into the JSON, so it must be one that set-up knows.
  const char* pattern;
  // The centre of the tile holding the pixel centre (px, py), found here by its own rule.
  std::array<float, 2> (*centre)(float px, float py, float b);
};

std::array<float, 2> square_centre(float px, float py, float b) {
  // With b = 5.3, px = 7.5 falls in tile 1, whose centre is 1.5 x 5.3 = 7.95.
  return {(std::floor(px / b) + 0.5f) * b, (std::floor(py / b) + 0.5f) * b};
}

std::array<float, 2> brick_centre(float px, float py, float b) {
  // Bricks are 2b wide and b high, and odd rows sit b, half a brick, to the left. With b = 5.3 and
  // px = 7.5, an even row gives the centre 5.3, while an odd row gives 1.5 x 10.6 - 5.3 = 10.6.
  const float row = std::floor(py / b), shift = int(row) % 2 == 1 ? b : 0.0f;
  return {(std::floor((px + shift) / (2 * b)) + 0.5f) * 2 * b - shift, (row + 0.5f) * b};
}

// The nearest point of the two hexagonal lattices, by search.
std::array<float, 2> hex_centre(float px, float py, float b) {
  // Each lattice repeats every b across and b times the root of 3 down; the second is the first
  // moved by half a step both ways. Twenty steps reach far past the 23 by 17 frame at b = 5.3.
  const float hgt = b * std::sqrt(3.0f);
  std::array<float, 2> best{0, 0};
  float best_d = 1e30f;
  for (int j = -1; j < 20; ++j)
    for (int i = -1; i < 20; ++i)
      for (float half : {0.0f, 0.5f}) {
        const float cx = (i + half) * b, cy = (j + half) * hgt, d = std::hypot(px - cx, py - cy);
        // The small margin keeps the first centre found when two are equally near but for
        // rounding.
        if (d < best_d - 1e-4f) best_d = d, best = {cx, cy};
      }
  return best;
}

TEST(RunMosaicEffect, FlatTilesAreTheirCentrePixelLit) {
  const std::uint32_t w = 23, h = 17;
  const Bytes in = gradient(w, h);
  // About 0.7725, so neighbouring columns still differ by nearly 7 levels in red after lighting,
  // well above the tolerance of 1 used below.
  const float shade = 0.5f + 0.5f * (0.65f / std::sqrt(1.0f + 0.65f * 0.65f));
  for (const FlatTiles& t : {FlatTiles{"square", &square_centre}, {"brick", &brick_centre}, {"hex", &hex_centre}}) {
    const std::string json = std::string(R"({"effectType":"mosaic","blockSize":5.3,"blockSizeUnit":"px","depth":0,)") +
                             R"("dispersion":0,"grout":0,"tilePattern":")" + t.pattern + "\"}";
    auto out = qv::testing::run_cpu_effect("texture", json, in, w, h);
    ASSERT_TRUE(out.ok()) << out.error();
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto c = t.centre(x + 0.5f, y + 0.5f, 5.3f);
        // The centre of a tile cut by the frame can lie outside it: column 22 belongs to a square
        // tile centred at 23.85, which is held back to column 22.
        const int cx = std::clamp(int(std::floor(c[0])), 0, int(w) - 1),
                  cy = std::clamp(int(std::floor(c[1])), 0, int(h) - 1);
        const std::uint8_t* src = &in[(std::size_t(cy) * w + cx) * 4];
        const std::uint8_t* got = &(*out)[(std::size_t(y) * w + x) * 4];
        // One level of difference is allowed for rounding in the lit channels. Alpha is not lit
        // and must match exactly.
        for (int k = 0; k < 3; ++k) wrong += std::abs(int(got[k]) - int(std::floor(src[k] * shade + 0.5f))) > 1;
        wrong += got[3] != src[3];
      }
    EXPECT_EQ(wrong, 0) << t.pattern;
  }
}

TEST(RunMosaicEffect, GroutDarkensTheTileEdgeAndBevelsShade) {
  const std::uint32_t w = 16, h = 16;
  const Bytes grey(w * h * 4, 160);
  auto out = qv::testing::run_cpu_effect(
      "texture", R"({"effectType":"mosaic","blockSize":8,"blockSizeUnit":"px","depth":0,"grout":0.5})", grey, w, h);
  ASSERT_TRUE(out.ok()) << out.error();
  // All samples come from row 4, whose centre is half a pixel from the tile's middle, so the
  // distance to the left or right edge decides the result.
  auto red = [&](const Bytes& b, int x, int y) { return int(b[(std::size_t(y) * w + x) * 4]); };
  // The band fades from the tile's edge (edge metric 0.875, 0.625) to its flat middle (0.125).
  EXPECT_LT(red(*out, 0, 4), red(*out, 1, 4));
  EXPECT_LT(red(*out, 1, 4), red(*out, 3, 4));
  // Column 3 is clear of the grout and shows plain flat shading: 160 x 0.7725 is 123.6, which
  // rounds to 124.
  EXPECT_EQ(red(*out, 3, 4), int(std::floor(160 * (0.5f + 0.5f * 0.65f / std::sqrt(1.4225f)) + 0.5f)));
  // The bevel's normal is (-slope, 1) with the slope rising towards the edge, so against the
  // up-left light the right side of a tile is the brighter one.
  out = qv::testing::run_cpu_effect(
      "texture", R"({"effectType":"mosaic","blockSize":8,"blockSizeUnit":"px","depth":1,"grout":0,"dispersion":0})",
      grey, w, h);
  ASSERT_TRUE(out.ok());
  // The margin of 40 levels asks for a plainly visible bevel, not a rounding difference.
  EXPECT_GT(red(*out, 7, 4), red(*out, 0, 4) + 40);
}

// The sizes include a single pixel, a very wide strip, a tile far larger than the frame and a tile
// of 0, which the lower bound raises. Just success and output size are checked, for every pattern
// word.
TEST(RunMosaicEffect, EveryPatternOnTinyWideAndHugeFrames) {
  for (const char* pattern : {"square", "brick", "hex", "diamond", "blocks"})
    for (auto [w, h, block] : {std::tuple{1u, 1u, 6.0f}, {8000u, 8u, 6.0f}, {9u, 7u, 100000.0f}, {9u, 7u, 0.0f}}) {
      const Bytes in = gradient(w, h);
      const std::string json = std::string(R"({"effectType":"mosaic","blockSizeUnit":"px","tilePattern":")") + pattern +
                               R"(","blockSize":)" + std::to_string(block) + "}";
      auto out = qv::testing::run_cpu_effect("texture", json, in, w, h);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->size(), in.size());
    }
  EXPECT_EQ(qv::testing::run_cpu_effect("texture", R"({"effectType":"mosaic"})", Bytes(15), 2, 2).error(),
            "Mosaic: image size mismatch (15 vs 16)");
}

}  // namespace
}  // namespace qv::effects
