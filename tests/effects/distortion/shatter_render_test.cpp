// Shatter on the CPU walk: a coordinate-coded picture through the shards, the sampled source
// decoded and held against each shard's move and turn worked out here from the cells' hash in
// double; the gap along the shards' edges; hostile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/distortion/shatter.hpp"

namespace qv::effects {
namespace {

constexpr std::uint32_t kShardsW = 64, kShardsH = 48;

Bytes run_shards(const std::string& json, const Bytes& in) {
  auto out = qv::testing::run_cpu_effect(
      "distortion",
      R"({"effectType":"shatter","cellSizeUnit":"px","displacementUnit":"px","gapUnit":"px","bevelWidthUnit":"px",)" +
          json,
      in, kShardsW, kShardsH);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// The cells' hash and the shard each point falls in, as the text gives them.
double shard_hash01(int x, int y, std::uint32_t seed) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h / 4294967295.0;
}

struct Shard {
  int cx, cy;
  double fx, fy;  // the feature point
  double edge;    // half the gap between the nearest and second-nearest distances
};

Shard nearest_shard(double qx, double qy, std::uint32_t seed, double jitter, double size) {
  const int hx = int(std::floor(qx / size)), hy = int(std::floor(qy / size));
  Shard best{0, 0, 0, 0, 0};
  double d1 = 1e300, d2 = 1e300;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = hx + dx, y = hy + dy;
      const double fx = (x + 0.5 + (shard_hash01(x, y, seed ^ 0x9E3779B9u) - 0.5) * jitter) * size;
      const double fy = (y + 0.5 + (shard_hash01(x, y, seed ^ 0xA341316Cu) - 0.5) * jitter) * size;
      const double d = (fx - qx) * (fx - qx) + (fy - qy) * (fy - qy);
      if (d < d1) {
        d2 = d1, d1 = d;
        best = {x, y, fx, fy, 0};
      } else if (d < d2) {
        d2 = d;
      }
    }
  best.edge = (std::sqrt(d2) - std::sqrt(d1)) / 2;
  return best;
}

// Still shards land each tap on its own pixel: the opaque ones come back exactly, the clear ones
// clear.
TEST(ShatterRender, StillShardsGiveThePictureBack) {
  Bytes in = qv::testing::coordinate_picture(kShardsW, kShardsH, 3, 5, 70);
  for (std::uint32_t x = 0; x < 6; ++x) in[(10 * kShardsW + x) * 4 + 3] = 0;
  const Bytes out = run_shards(R"("displacement":0,"rotationJitter":0,"gap":0,"bevelWidth":0,"seed":9})", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); i += 4)
    if (in[i + 3] == 0)
      EXPECT_EQ(out[i + 3], 0) << i / 4;
    else
      EXPECT_EQ(std::memcmp(&out[i], &in[i], 4), 0) << i / 4;
}

// Each pixel samples its place turned about its shard's feature point and moved by the shard's
// offset: source = R(theta) (q - c - d) + c, read at the pixel's corner.
TEST(ShatterRender, EachShardMovesAndTurnsAsOnePiece) {
  const Bytes in = qv::testing::coordinate_picture(kShardsW, kShardsH, 3, 5, 70);
  struct Case {
    std::uint32_t seed;
    double cell, jitter, displacement, rotation_degrees;
  } cases[] = {{4, 12, 1, 2.5, 0}, {11, 10, 0.6, 0, 8}, {7, 14, 1, 2, -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const Bytes out = run_shards(R"("gap":0,"bevelWidth":0,"cellSize":)" + std::to_string(c.cell) + R"(,"jitter":)" +
                                     std::to_string(c.jitter) + R"(,"displacement":)" + std::to_string(c.displacement) +
                                     R"(,"rotationJitter":)" + std::to_string(c.rotation_degrees) + R"(,"seed":)" +
                                     std::to_string(c.seed) + "}",
                                 in);
    ASSERT_EQ(out.size(), in.size());
    int checked = 0;
    for (std::uint32_t y = 0; y < kShardsH; ++y)
      for (std::uint32_t x = 0; x < kShardsW; ++x) {
        const double qx = x + 0.5, qy = y + 0.5;
        const Shard s = nearest_shard(qx, qy, c.seed, c.jitter, c.cell);
        if (s.edge < 0.5) continue;  // a float's rounding may pick the other shard
        const auto signed_value = [&](std::uint32_t salt, double scale) {
          return (shard_hash01(s.cx, s.cy, c.seed ^ salt) - 0.5) * 2 * scale;
        };
        const double theta = signed_value(0xC8013EA4u, c.rotation_degrees * std::acos(-1.0) / 180);
        const double lx = qx - s.fx - signed_value(0x9E3779B9u, c.displacement),
                     ly = qy - s.fy - signed_value(0xA341316Cu, c.displacement);
        const double sx = std::cos(theta) * lx + std::sin(theta) * ly + s.fx - 0.5,
                     sy = -std::sin(theta) * lx + std::cos(theta) * ly + s.fy - 0.5;
        if (sx < 0 || sy < 0 || sx > kShardsW - 1 || sy > kShardsH - 1) continue;
        const std::uint8_t* o = &out[(y * kShardsW + x) * 4];
        EXPECT_NEAR(o[0] / 3.0, sx, 0.2) << x << "," << y;
        EXPECT_NEAR(o[1] / 5.0, sy, 0.12) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 1500);
  }
}

// An opaque gap of 3 pixels: its colour wherever a pixel lies within 2 pixels of a shard's edge,
// the picture where it lies 4 or more away; a bevel tints only the band along the edges.
TEST(ShatterRender, TheGapAndTheBevelFollowTheShardsEdges) {
  const Bytes in = qv::testing::coordinate_picture(kShardsW, kShardsH, 3, 5, 70);
  const Bytes gapped = run_shards(R"("cellSize":16,"displacement":0,"rotationJitter":0,"bevelWidth":0,"gap":3,)"
                                  R"("gapColor":[10,20,30,255],"seed":2})",
                                  in);
  const Bytes bevelled = run_shards(R"("cellSize":16,"displacement":0,"rotationJitter":0,"bevelWidth":3,)"
                                    R"("bevelStrength":1,"bevelColor":[250,0,0,255],"seed":2})",
                                    in);
  ASSERT_EQ(gapped.size(), in.size());
  ASSERT_EQ(bevelled.size(), in.size());
  int gaps = 0;
  for (std::uint32_t y = 0; y < kShardsH; ++y)
    for (std::uint32_t x = 0; x < kShardsW; ++x) {
      const double edge = nearest_shard(x + 0.5, y + 0.5, 2, 1, 16).edge;
      const std::size_t i = (y * kShardsW + x) * 4;
      if (edge < 2) {
        EXPECT_EQ(gapped[i], 10) << x << "," << y;
        EXPECT_EQ(gapped[i + 2], 30) << x << "," << y;
        ++gaps;
      } else if (edge >= 4) {
        EXPECT_EQ(std::memcmp(&gapped[i], &in[i], 4), 0) << x << "," << y;
      }
      if (edge < 0.5) {
        EXPECT_GE(bevelled[i], 200) << x << "," << y;
        EXPECT_LE(bevelled[i + 1], 45) << x << "," << y;
      }
      if (edge > 3.5) EXPECT_EQ(std::memcmp(&bevelled[i], &in[i], 4), 0) << x << "," << y;
    }
  EXPECT_GT(gaps, 100);
}

TEST(ShatterRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kShardsW, kShardsH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f}) {
    SCOPED_TRACE(v);
    ShatterParameters p;
    p.cellSize = p.displacement = p.rotationJitter = p.gap = p.bevelWidth = p.bevelStrength = p.jitter = v;
    p.cellSizeUnit = p.displacementUnit = "px";
    auto out = run_shatter_effect(in, kShardsW, kShardsH, p);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), in.size());
  }
  const Bytes one = {10, 20, 30, 40};
  auto single = run_shatter_effect(one, 1, 1, {});
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->size(), 4u);
  auto empty = run_shatter_effect({}, 0, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto mismatch = run_shatter_effect(one, 2, 2, {});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Shatter: image size mismatch (4 vs 16)");
}

}  // namespace
}  // namespace qv::effects
