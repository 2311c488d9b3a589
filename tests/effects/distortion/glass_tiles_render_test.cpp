// Glass tiles on the CPU walk: a coordinate-coded picture through the tiles, the sampled source
// positions decoded and held against each tile's move; the gap and the bevel where the tiles meet.
#include <gtest/gtest.h>

#include <cmath>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/distortion/glass_tiles.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kGlassTilesRenderW = 64, kGlassTilesRenderH = 48;

// Red codes the column (3 a pixel), green the row (4 a pixel); the top left corner is clear.
Bytes glass_tiles_render_coordinate_picture() {
  Bytes b = qv::testing::coordinate_picture(kGlassTilesRenderW, kGlassTilesRenderH, 3, 4, 60);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) b[(y * kGlassTilesRenderW + x) * 4 + 3] = 0;
  return b;
}

Bytes run_tiles(const std::string& json, const Bytes& in, std::uint32_t w = kGlassTilesRenderW,
                std::uint32_t h = kGlassTilesRenderH) {
  auto out = qv::testing::run_cpu_effect(
      "distortion", R"({"effectType":"glass_tiles","tileWidthUnit":"px","tileHeightUnit":"px",)" + json, in, w, h);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

const std::string kStill = R"("tileWidth":8,"tileHeight":8,"rotationJitter":0,"bevelWidth":0,"gap":0,)";

// Still tiles land each tap on its own pixel: every opaque pixel comes back exactly and the
// clear ones as transparent black.
TEST(GlassTilesRender, StillTilesGiveThePictureBack) {
  Bytes in = glass_tiles_render_coordinate_picture();
  const Bytes out = run_tiles(kStill + R"("displacement":0})", in);
  for (std::size_t i = 0; i < in.size(); i += 4)
    if (in[i + 3] == 0) in[i] = in[i + 1] = in[i + 2] = 0;
  EXPECT_EQ(out, in);
}

// Moved tiles sample their picture shifted by one offset a tile, within the displacement.
TEST(GlassTilesRender, EachTileMovesAsOnePiece) {
  const Bytes in = glass_tiles_render_coordinate_picture();
  const Bytes out = run_tiles(kStill + R"("displacement":2.5,"displacementUnit":"px","seed":5})", in);
  ASSERT_EQ(out.size(), in.size());
  int moved = 0;
  for (std::uint32_t ty = 1; ty < 5; ++ty)
    for (std::uint32_t tx = 1; tx < 7; ++tx) {
      const auto offset = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* o = &out[(y * kGlassTilesRenderW + x) * 4];
        return std::pair{o[0] / 3.0 - x, o[1] / 4.0 - y};
      };
      const auto first = offset(tx * 8, ty * 8);
      EXPECT_LE(std::abs(first.first), 2.5 + 0.2);
      EXPECT_LE(std::abs(first.second), 2.5 + 0.15);
      moved += std::abs(first.first) > 0.5 || std::abs(first.second) > 0.5;
      for (std::uint32_t y = ty * 8; y < ty * 8 + 8; ++y)
        for (std::uint32_t x = tx * 8; x < tx * 8 + 8; ++x) {
          const auto o = offset(x, y);
          EXPECT_NEAR(o.first, first.first, 0.35) << x << "," << y;
          EXPECT_NEAR(o.second, first.second, 0.3) << x << "," << y;
        }
    }
  EXPECT_GT(moved, 12);
}

// A gap of 2 pixels paints 4 columns and rows of its colour where tiles meet, 2 on each side;
// a bevel changes the pixels along the edges and leaves the tiles' middles as they were.
TEST(GlassTilesRender, GapAndBevelFollowTheSeams) {
  const Bytes in = glass_tiles_render_coordinate_picture();
  const Bytes gapped = run_tiles(R"("tileWidth":8,"tileHeight":8,"rotationJitter":0,"displacement":0,"bevelWidth":0,)"
                                 R"("gap":2,"gapUnit":"px","gapColor":[10,20,30,255]})",
                                 in);
  ASSERT_EQ(gapped.size(), in.size());
  for (std::uint32_t y = 0; y < kGlassTilesRenderH; ++y)
    for (std::uint32_t x = 0; x < kGlassTilesRenderW; ++x) {
      const bool seam = x % 8 < 2 || x % 8 >= 6 || y % 8 < 2 || y % 8 >= 6;
      const std::uint8_t* o = &gapped[(y * kGlassTilesRenderW + x) * 4];
      if (seam)
        EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{10, 20, 30, 255})) << x << "," << y;
      else if (x >= 4 || y >= 4)  // past the clear corner
        EXPECT_EQ(o[0], x * 3) << x << "," << y;
    }
  const Bytes bevelled =
      run_tiles(R"("tileWidth":16,"tileHeight":16,"rotationJitter":0,"displacement":0,"gap":0,"bevelWidth":3,)"
                R"("bevelWidthUnit":"px","bevelStrength":1,"dispersion":0})",
                in);
  ASSERT_EQ(bevelled.size(), in.size());
  int edged = 0;
  for (std::uint32_t y = 16; y < 32; ++y)
    for (std::uint32_t x = 16; x < 32; ++x) {
      const std::size_t i = (y * kGlassTilesRenderW + x) * 4;
      const bool middle = x % 16 >= 4 && x % 16 < 12 && y % 16 >= 4 && y % 16 < 12;
      if (middle)
        EXPECT_EQ(bevelled[i], in[i]) << x << "," << y;
      else
        edged += bevelled[i] != in[i] || bevelled[i + 1] != in[i + 1];
    }
  EXPECT_GT(edged, 100);
}

TEST(GlassTilesRender, HostileNumbersStayInsideTheFrame) {
  for (auto [w, h] : {std::pair{1u, 1u}, {9u, 1u}, {17u, 9u}})
    for (const char* v : {"1e39", "-1e39", "0", "3e38"}) {
      const Bytes in(std::size_t(w) * h * 4, 180);
      std::string json;
      for (const char* k : {"tileWidth", "tileHeight", "offsetX", "offsetY", "displacement", "rotationJitter", "gap",
                            "bevelWidth", "bevelStrength", "tileLightAngle", "tileSpecular"})
        json += std::string("\"") + k + "\":" + v + ",";
      json += R"("dispersion":1})";
      const Bytes out = run_tiles(json, in, w, h);
      EXPECT_EQ(out.size(), in.size()) << json;
    }
}

}  // namespace
}  // namespace qv::effects
