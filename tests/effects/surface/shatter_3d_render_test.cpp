// 3D shatter on the CPU walk: still shards give the picture back; flying shards carry their own
// piece of the picture, held against each shard's flight worked out here from the cells' hash in
// double; hostile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "../coordinate_picture.hpp"
#include "../cpu_effect_call.hpp"
#include "effects/surface/shatter_3d.hpp"

namespace qv::effects {
namespace {

// The picture's red is 3 per column and its green 5 per row. At this size they reach 189 and 235,
// so both fit a byte and a pixel's source position can be read back from its colour.
constexpr std::uint32_t kFlightW = 64, kFlightH = 48;

// Unlit, untilted, unturned shards with no gap: only where they fly to remains.
const std::string kPlainShards =
    R"({"effectType":"shatter_3d","shardSizeUnit":"px","spreadUnit":"px","gravityUnit":"px","gapUnit":"px",)"
    R"("bevelUnit":"px","gravity":0,"spin":0,"tilt":0,"depth":0,"gap":0,"bevel":0,"specular":0,"ambient":1,)"
    R"("crackStrength":0,"dispersion":0,"shardJitter":1,"shardSize":12,"seed":3,)";

// kPlainShards is an object left open after a comma, so json has to supply the remaining members
// and the closing brace. A failed run gives empty bytes, which is why callers check the size
// before indexing.
Bytes run_flight(const std::string& json, const Bytes& in) {
  auto out = qv::testing::run_cpu_effect("surface", kPlainShards + json, in, kFlightW, kFlightH);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : Bytes{};
}

// Unsigned wrapping makes negative cells hash predictably, and the division by 2^32 keeps the
// result in [0, 1).
double flight_hash01(int x, int y, std::uint32_t seed) {
  std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h / 4294967295.0;
}

// A grid cell, its scattered centre in pixels, and a margin to the shard's border. The margin is
// half the gap between the nearest and second nearest centre distances, so the true distance to
// the border is never smaller.
struct FlightCell {
  int x, y;
  double fx, fy, edge;
};

// Looks for the nearest centre in the 3 x 3 cells around the point. At the full jitter of 1 a
// centre may lie anywhere in its own cell: with size 12, cell 2 and a draw of 0.25 it sits at (2 +
// 0.5 - 0.25) x 12 = 27.
FlightCell flight_nearest(double qx, double qy, std::uint32_t seed, double size) {
  const int hx = int(std::floor(qx / size)), hy = int(std::floor(qy / size));
  FlightCell best{0, 0, 0, 0, 0};
  double d1 = 1e300, d2 = 1e300;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = hx + dx, y = hy + dy;
      const double fx = (x + 0.5 + (flight_hash01(x, y, seed ^ 0x9E3779B9u) - 0.5)) * size;
      const double fy = (y + 0.5 + (flight_hash01(x, y, seed ^ 0xA341316Cu) - 0.5)) * size;
      const double d = (fx - qx) * (fx - qx) + (fy - qy) * (fy - qy);
      if (d < d1) {
        // The old nearest becomes the second nearest before it is overwritten; in the other order
        // both would hold the same distance and the edge would be 0.
        d2 = d1, d1 = d;
        best = {x, y, fx, fy, 0};
      } else if (d < d2) {
        d2 = d;
      }
    }
  best.edge = (std::sqrt(d2) - std::sqrt(d1)) / 2;
  return best;
}

// Two separate ways to stand still: a spread that has not started, and progress without a spread
// to travel.
TEST(Shatter3dRender, NoProgressOrStillShardsGiveThePictureBack) {
  const Bytes in = qv::testing::coordinate_picture(kFlightW, kFlightH, 3, 5, 70);
  EXPECT_EQ(run_flight(R"("progress":0,"spread":9})", in), in);
  const Bytes still = run_flight(R"("progress":0.7,"spread":0})", in);
  ASSERT_EQ(still.size(), in.size());
  for (std::size_t i = 0; i < in.size(); i += 4) EXPECT_EQ(std::memcmp(&still[i], &in[i], 4), 0) << i / 4;
}

// Each shard flies from the impact point along its own scattered direction by its own travel:
// where a pixel shows a shard, the source it shows lies in that shard and its move is the shard's.
TEST(Shatter3dRender, EachShardCarriesItsPieceAlongItsFlight) {
  const Bytes in = qv::testing::coordinate_picture(kFlightW, kFlightH, 3, 5, 70);
  // Has to equal the spread in the JSON below, as the expected travel is worked out from it.
  const double spread = 6;
  const Bytes out = run_flight(R"("progress":1,"spread":6})", in);
  ASSERT_EQ(out.size(), in.size());
  // The impact point is measured on pixel indices, giving 31.5 and 23.5, while the half diagonal
  // uses the full size and is 40.
  const double ox = 0.5 * (kFlightW - 1), oy = 0.5 * (kFlightH - 1), half_diagonal = 0.5 * std::hypot(64.0, 48.0);
  int checked = 0, dark = 0;
  for (std::uint32_t y = 0; y < kFlightH; ++y)
    for (std::uint32_t x = 0; x < kFlightW; ++x) {
      const std::uint8_t* o = &out[(y * kFlightW + x) * 4];
      if (o[2] != 70) {  // no shard covers it: darkened toward the hole's colour
        EXPECT_LT(o[2], 30) << x << "," << y;
        ++dark;
        continue;
      }
      // Inverts the picture's colours: red 30 and green 50 mean the source pixel centred on 10.5,
      // 10.5.
      const double sx = o[0] / 3.0 + 0.5, sy = o[1] / 5.0 + 0.5;
      if (sx < 1 || sy < 1 || sx > kFlightW - 1 || sy > kFlightH - 1) continue;
      const FlightCell c = flight_nearest(sx, sy, 3, 12);
      // The position read back is slightly off through rounding, and close to a border that could
      // pick the neighbouring shard with a quite different flight.
      if (c.edge < 0.6) continue;
      // Three independent draws per shard: rx gives a random direction, ry a sideways push and rz
      // the length of the travel. The 3 here and the 12 above repeat the seed and shard size in
      // kPlainShards.
      const double rx = flight_hash01(c.x, c.y, 3 ^ 0x1f123bb5u), ry = flight_hash01(c.x, c.y, 3 ^ 0x6d2b79f5u),
                   rz = flight_hash01(c.x, c.y, 3 ^ 0x94d049bbu);
      const double rdx = std::cos(2 * std::numbers::pi * rx), rdy = std::sin(2 * std::numbers::pi * rx);
      const double fx = c.fx - ox, fy = c.fy - oy, distance = std::hypot(fx, fy);
      // A shard centred on the impact point has no outward direction, so its random one is used,
      // which also avoids dividing by zero.
      const double dx = distance > 1e-4 ? fx / distance : rdx, dy = distance > 1e-4 ? fy / distance : rdy;
      // Adds a push at right angles to the outward direction, up to 0.21 either way, and 0.16 of
      // the random direction. The sum is no longer of unit length, so it is divided by ml before
      // the travel is applied.
      double mx = dx - dy * (ry - 0.5) * 0.42 + rdx * 0.16, my = dy + dx * (ry - 0.5) * 0.42 + rdy * 0.16;
      const double ml = std::hypot(mx, my);
      // With a spread of 6, travels run from 2.1 px to just under 9.9 px.
      const double travel = spread * (0.35 + 0.92 * rz + 0.38 * std::min(distance / half_diagonal, 1.0));
      mx = mx / ml * travel, my = my / ml * travel;
      // The tolerance is wider in x because red changes by 3 per pixel and green by 5, so half a
      // level of rounding is 0.17 px across but 0.1 px down.
      EXPECT_NEAR(x + 0.5 - sx, mx, 0.35) << x << "," << y;
      EXPECT_NEAR(y + 0.5 - sy, my, 0.25) << x << "," << y;
      ++checked;
    }
  // Keeps the skips above from emptying the test.
  EXPECT_GT(checked, 1000);
  EXPECT_GT(dark, 20);  // the shards fly apart and leave holes
}

TEST(Shatter3dRender, HostileParametersKeepThePictureWhole) {
  const Bytes in = qv::testing::coordinate_picture(kFlightW, kFlightH, 3, 5, 70);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.5f}) {
    SCOPED_TRACE(v);
    Shatter3dParameters p;
    p.originX = p.originY = p.shardSize = p.shardJitter = p.spread = p.gravity = p.spin = v;
    p.tilt = p.depth = p.gap = p.bevel = p.specular = p.ambient = p.crackStrength = p.dispersion = p.lightAngle = v;
    p.shardSizeUnit = p.spreadUnit = "px";
    // Progress is first set to an ordinary 0.6 so that the extreme values meet shards in
    // mid-flight; only afterwards is progress itself made extreme.
    p.progress = 0.6f;
    auto out = run_shatter_3d_effect(in, kFlightW, kFlightH, p);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), in.size());
    p.progress = v;
    EXPECT_TRUE(run_shatter_3d_effect(in, kFlightW, kFlightH, p).ok());
  }
  const Bytes one = {10, 20, 30, 40};
  auto single = run_shatter_3d_effect(one, 1, 1, {});
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->size(), 4u);
  auto empty = run_shatter_3d_effect({}, 0, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto mismatch = run_shatter_3d_effect(one, 2, 2, {});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "3D shatter: image size mismatch (4 vs 16)");
}

}  // namespace
}  // namespace qv::effects
