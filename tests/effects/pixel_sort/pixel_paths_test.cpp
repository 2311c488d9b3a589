// The pixel path library: the exclusive partition, the geometric and line patterns, the noise
// tables, and (through every builder) the permutation check: each pixel in exactly one path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "effects/pixel_sort/pixel_paths/bins.hpp"
#include "effects/pixel_sort/pixel_paths/exclusive_paths.hpp"
#include "effects/pixel_sort/pixel_paths/lines.hpp"
#include "effects/pixel_sort/pixel_paths/noise_tables.hpp"
#include "effects/pixel_sort/pixel_paths/patterns.hpp"

namespace qv::effects::pixel_paths {

// Every pixel of the w x h image exactly once, every path non-empty, offsets consistent.
::testing::AssertionResult is_partition(const PixelPathSet& set, std::uint32_t w, std::uint32_t h) {
  // The offsets come first because the path accessors used below depend on them: they must start
  // at 0 and end at the number of points.
  if (set.offsets.empty() || set.offsets.front() != 0 || set.offsets.back() != set.points.size())
    return ::testing::AssertionFailure() << "bad offsets";
  for (std::size_t k = 0; k < set.path_count(); ++k)
    if (set.path(k).empty()) return ::testing::AssertionFailure() << "empty path " << k;
  std::vector<int> seen(std::size_t(w) * h, 0);
  for (const PathPoint q : set.points) {
    // The bounds test has to come before the lookup, since an outside point would index past the
    // table or land on a pixel of another row.
    if (q.x >= w || q.y >= h) return ::testing::AssertionFailure() << "outside " << q.x << "," << q.y;
    // The post-increment yields the count before this visit, so the first visit passes and the
    // second one fails.
    if (seen[std::size_t(q.y) * w + q.x]++) return ::testing::AssertionFailure() << "twice " << q.x << "," << q.y;
  }
  // No point is outside and none is repeated by now, so equal sizes prove that each pixel is
  // covered.
  if (set.points.size() != seen.size()) return ::testing::AssertionFailure() << "missing pixels";
  return ::testing::AssertionSuccess();
}

namespace {

// The expected result of the straight cases: path y is row y, read from left to right.
GeneratedPaths rows(std::uint32_t w, std::uint32_t h) {
  GeneratedPaths paths(h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) paths[y].push_back({std::int32_t(x), std::int32_t(y)});
  return paths;
}

TEST(PixelPathSet, ExclusivePartitionKeepsFirstClaimAndFillsTheRest) {
  int calls = 0;
  // A canvas without width must not reach the generator at all; the counter shows that it was not
  // called.
  const auto none = build_exclusive_pixel_paths([&](auto, auto) { return ++calls, GeneratedPaths{}; }, 0, 5);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.offsets, std::vector<std::uint64_t>{0});

  // A generator that claims nothing leaves all pixels to the fill, which adds them one by one in
  // row-major order: point 4 of a 3-wide image is (1, 1).
  const auto singles = build_exclusive_pixel_paths([](auto, auto) { return GeneratedPaths{}; }, 3, 2);
  ASSERT_EQ(singles.path_count(), 6u);
  EXPECT_EQ(singles.points[4], (PathPoint{1, 1}));

  // A repeated pixel, an outside pixel, a copy of the first path and an empty path.
  const auto set = build_exclusive_pixel_paths(
      [](auto, auto) {
        // On the 2 x 2 canvas the first path keeps (1, 0) and (0, 0) and loses the repeat and both
        // outside points. The second path finds its pixels taken and vanishes, as does the empty
        // one. (1, 1) is kept, and (0, 1), claimed by nobody, is appended last, which makes three
        // paths.
        return GeneratedPaths{{{1, 0}, {0, 0}, {1, 0}, {5, 0}, {-1, 1}}, {{0, 0}, {1, 0}}, {}, {{1, 1}}};
      },
      2, 2);
  EXPECT_TRUE(is_partition(set, 2, 2));
  ASSERT_EQ(set.path_count(), 3u);
  EXPECT_EQ(std::vector<PathPoint>(set.path(0).begin(), set.path(0).end()), (std::vector<PathPoint>{{1, 0}, {0, 0}}));
  EXPECT_EQ(set.path(1)[0], (PathPoint{1, 1}));
  EXPECT_EQ(set.path(2)[0], (PathPoint{0, 1}));
}

using Builder = std::function<GeneratedPaths(std::uint32_t, std::uint32_t)>;

// The name only serves the failure messages, so that a broken builder can be told from the others.
struct NamedBuilder {
  const char* name;
  Builder build;
};

// Angles are in radians (-3 * kPi / 4 is -135 degrees) and centres are fractions of the canvas.
// The spiral's third value selects its shape: 0 gives rings, 2 gives straight rays and a negative
// value the mirrored turn; its fourth is the number of polygon sides. A new pattern added here is
// covered by the partition test without further work.
std::vector<NamedBuilder> every_builder() {
  constexpr float kPi = std::numbers::pi_v<float>;
  return {
      {"linear 0", [](auto w, auto h) { return build_linear_paths({0}, w, h); }},
      {"linear 33", [](auto w, auto h) { return build_linear_paths({0.6f}, w, h); }},
      {"linear -135", [](auto w, auto h) { return build_linear_paths({-3 * kPi / 4}, w, h); }},
      {"blast",
       [](auto w, auto h) {
         return build_blast_paths({0.1f, 0.9f}, w, h);
       }},
      {"blast centre",
       [](auto w, auto h) {
         return build_blast_paths({0.5f, 0.5f}, w, h);
       }},
      {"radial",
       [](auto w, auto h) {
         return build_radial_paths({0.3f, 0.6f, 0}, w, h);
       }},
      {"radial jitter",
       [](auto w, auto h) {
         return build_radial_paths({0.5f, 0.5f, 0.7f}, w, h);
       }},
      {"circular",
       [](auto w, auto h) {
         return build_circular_paths({0.5f, 0.5f, 1.0f, 0.5f}, w, h);
       }},
      {"zigzag",
       [](auto w, auto h) {
         return build_zigzag_paths({0.4f, 3, 4, 1, 2}, w, h);
       }},
      {"wave",
       [](auto w, auto h) {
         return build_wave_paths({-0.2f, 2, 0, 0, 0.5f}, w, h);
       }},
      {"curve",
       [](auto w, auto h) {
         return build_curve_paths({0.3f, 0.4f, 1}, w, h);
       }},
      {"spiral rings",
       [](auto w, auto h) {
         return build_spiral_paths({0.5f, 0.5f, 0, 0}, w, h);
       }},
      {"spiral arms",
       [](auto w, auto h) {
         return build_spiral_paths({0.4f, 0.5f, 0.8f, 0}, w, h);
       }},
      {"spiral mirrored",
       [](auto w, auto h) {
         return build_spiral_paths({0.5f, 0.5f, -1.3f, 0}, w, h);
       }},
      {"spiral rays",
       [](auto w, auto h) {
         return build_spiral_paths({0.5f, 0.5f, 2, 0}, w, h);
       }},
      {"spiral polygon",
       [](auto w, auto h) {
         return build_spiral_paths({0.5f, 0.5f, 0.6f, 5}, w, h);
       }},
      {"spiral polygon rings",
       [](auto w, auto h) {
         return build_spiral_paths({0.5f, 0.5f, 0, 1}, w, h);
       }},
      {"rain",
       [](auto w, auto h) {
         return build_rain_lines({0.3f, 4, 3, 7}, w, h);
       }},
      {"sweep",
       [](auto w, auto h) {
         return build_sweep_lines({0.2f, 6, 5, 1.5f, false}, w, h);
       }},
      {"sweep mirrored",
       [](auto w, auto h) {
         return build_sweep_lines({1.0f, 0, 20, 2, true}, w, h);
       }},
  };
}

// The patterns bin every pixel once by themselves; the partition must then keep them unchanged.
TEST(PixelPathPatterns, EveryBuilderPartitionsSmallAndThinCanvases) {
  // Canvases one pixel wide or high reduce one extent to a single pixel, where lines, rings and
  // rays degenerate.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{13, 9}, {1, 1}, {1, 17}, {17, 1}, {32, 32}};
  for (const auto& [name, build] : every_builder())
    for (const auto& [w, h] : sizes) {
      const GeneratedPaths raw = build(w, h);
      std::size_t count = 0;
      for (const auto& path : raw) count += path.size();
      // The raw count is checked before the partition, because the partition would hide mistakes:
      // it drops repeats and fills holes.
      EXPECT_EQ(count, std::size_t(w) * h) << name << " " << w << "x" << h;
      const PixelPathSet set = build_exclusive_pixel_paths(build, w, h);
      EXPECT_TRUE(is_partition(set, w, h)) << name << " " << w << "x" << h;
      // A hole filled by the partition would add a one-pixel path and a fully repeated path would
      // disappear, so an unchanged number of paths speaks for an unchanged pattern.
      EXPECT_EQ(set.path_count(), raw.size()) << name << " " << w << "x" << h;
      // The builders are also called directly, without the partition's own test for an empty
      // canvas, so they have to return no paths for a zero extent.
      EXPECT_TRUE(build(0, h).empty() && build(w, 0).empty()) << name;
    }
}

TEST(PixelPathPatterns, StraightCasesGiveRowsAndColumns) {
  // The comparison is exact, so the order of the rows and the order within each row count as well.
  // In the sweep a bend of 0 percent shifts no row.
  EXPECT_EQ(build_linear_paths({0}, 4, 3), rows(4, 3));
  EXPECT_EQ(build_rain_lines({0, 5, 0, 3}, 4, 3), rows(4, 3));
  EXPECT_EQ(build_sweep_lines({0, 2, 0, 1, false}, 4, 3), rows(4, 3));
  EXPECT_EQ(build_curve_paths({0, 0, 1}, 4, 3), rows(4, 3));
  EXPECT_EQ(build_wave_paths({0, 0, 5, 0, 1}, 4, 3), rows(4, 3));
  // A quarter turn makes the lines run down. The across value -x is lowest for x = 2, so that
  // column is path 0.
  const auto columns = build_linear_paths({std::numbers::pi_v<float> / 2}, 3, 4);
  ASSERT_EQ(columns.size(), 3u);
  for (std::int32_t x = 0; x < 3; ++x) {
    // Columns come right to left (the across value is -x) and run top to bottom.
    const auto& column = columns[std::size_t(2 - x)];
    ASSERT_EQ(column.size(), 4u);
    for (std::int32_t y = 0; y < 4; ++y) EXPECT_EQ(column[std::size_t(y)], (GridPoint{x, y}));
  }
}

TEST(PixelPathPatterns, SweepBendsBothHalvesOnlyWhenMirrored) {
  // A horizontal sweep bent by a square: q = x - 3; rows shift by +-|q|^2 * extent * 10 / 100.
  const auto line_of = [](const GeneratedPaths& paths, GridPoint p) {
    for (std::size_t i = 0; i < paths.size(); ++i)
      for (const auto q : paths[i])
        if (q == p) return std::int64_t(i);
    return std::int64_t(-1);
  };
  const auto plain = build_sweep_lines({0, 6, 10, 2, false}, 7, 7);
  const auto mirrored = build_sweep_lines({0, 6, 10, 2, true}, 7, 7);
  // Left and right ends of row 3 leave the centre's line in opposite ways without the mirror.
  EXPECT_LT(line_of(plain, {6, 3}) - line_of(plain, {3, 3}), 0);
  EXPECT_GT(line_of(plain, {0, 3}) - line_of(plain, {3, 3}), 0);
  // The ends lie at q = 3 and q = -3, the same distance from the centre, so with the mirror both
  // must leave the centre's line by the same number of lines in the same direction.
  EXPECT_EQ(line_of(mirrored, {6, 3}) - line_of(mirrored, {3, 3}),
            line_of(mirrored, {0, 3}) - line_of(mirrored, {3, 3}));
}

TEST(PixelPathPatterns, RadialRaysRunOutwardAndCornerCentresUseSixtyFourRays) {
  const auto rays = build_radial_paths({0, 0, 0}, 6, 6);
  // Fewer than 64 paths are fine, as a ray on this small canvas may meet no pixel centre.
  EXPECT_LE(rays.size(), 64u);
  // Distances run from the corner (0, 0) to the pixel centres, hence the 0.5; equal distances may
  // follow each other.
  for (const auto& ray : rays)
    for (std::size_t k = 1; k < ray.size(); ++k)
      EXPECT_LE(std::hypot(ray[k - 1].x + 0.5, ray[k - 1].y + 0.5), std::hypot(ray[k].x + 0.5, ray[k].y + 0.5));
  // The jitter is derived from fixed values, so building twice must give the same rays.
  EXPECT_EQ(build_radial_paths({0.5f, 0.5f, 0.8f}, 9, 9), build_radial_paths({0.5f, 0.5f, 0.8f}, 9, 9));
}

TEST(PixelPathPatterns, CircularRingsRunRoundWithSeededStarts) {
  const auto rings = build_circular_paths({0.5f, 0.5f, 0, 0}, 8, 8);
  for (const auto& ring : rings) {
    float last = -1;
    for (const auto q : ring) {
      // The centre is 0.5 * 8 = 4. atan2 answers between -pi and pi, so negative angles are moved
      // up by a full turn; without jitter a ring then starts just above angle 0 and its angles
      // never fall.
      float a = std::atan2(q.y + 0.5f - 4, q.x + 0.5f - 4);
      if (a < 0) a += 2 * std::numbers::pi_v<float>;
      EXPECT_GE(a, last);
      last = a;
    }
  }
  // The fourth value shifts the start of the rings. The shift has to be repeatable, yet it must
  // change at least one ring.
  const auto jittered = build_circular_paths({0.5f, 0.5f, 0, 1}, 8, 8);
  EXPECT_EQ(jittered, build_circular_paths({0.5f, 0.5f, 0, 1}, 8, 8));
  EXPECT_NE(jittered, rings);
  EXPECT_EQ(cyclic_phase(0, 1, 6.2831855f), 0.0f);  // ring 0 never moves
  EXPECT_EQ(cyclic_phase(5, 0, 6.2831855f), 0.0f);
  EXPECT_NE(cyclic_phase(5, 1, 6.2831855f), 0.0f);
}

TEST(PixelPathPatterns, SpiralRingsRaysAndMirror) {
  // Pitch 0: each path is one ring of equal rounded distance.
  for (const auto& ring : build_spiral_paths({0.5f, 0.5f, 0, 0}, 10, 10)) {
    // Distances are taken from the centre (5, 5): pixel (7, 5) is about 2.55 away and belongs to
    // ring 3.
    const auto d = [](GridPoint q) { return std::round(std::hypot(q.x + 0.5 - 5, q.y + 0.5 - 5)); };
    for (const auto q : ring) EXPECT_EQ(d(q), d(ring.front()));
  }
  // Pitch +-2: straight rays sorted outward (+2) or inward (-2).
  const auto r = [](GridPoint q) { return std::hypot(q.x + 0.5 - 8, q.y + 0.5 - 8); };
  for (const auto& ray : build_spiral_paths({0.5f, 0.5f, 2, 0}, 16, 16))
    for (std::size_t k = 1; k < ray.size(); ++k) EXPECT_LE(r(ray[k - 1]), r(ray[k]) + 1e-9);
  for (const auto& ray : build_spiral_paths({0.5f, 0.5f, -2, 0}, 16, 16))
    for (std::size_t k = 1; k < ray.size(); ++k) EXPECT_GE(r(ray[k - 1]) + 1e-9, r(ray[k]));
  // Side counts 1 and above 360 fall back to 2 and 360.
  EXPECT_EQ(build_spiral_paths({0.5f, 0.5f, 0.5f, 1}, 9, 9), build_spiral_paths({0.5f, 0.5f, 0.5f, 2}, 9, 9));
  EXPECT_EQ(build_spiral_paths({0.5f, 0.5f, 0.5f, 999}, 9, 9), build_spiral_paths({0.5f, 0.5f, 0.5f, 360}, 9, 9));
  // The centre pixels (closer than 0.75) come first.
  EXPECT_EQ(build_spiral_paths({0.5f, 0.5f, 0.7f, 0}, 9, 9).front(), (std::vector<GridPoint>{{4, 4}}));
}

TEST(PixelPathNoise, TablesAreSeededPerOctaveAndCapped) {
  // Each octave takes the next seed, and the addition wraps at 32 bits: 4294967295 + 1 is 0, so
  // the second table equals the one made from seed 0.
  const auto one = build_noise_permutation_tables(4294967295u, 2);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].seed, 4294967295u);
  EXPECT_EQ(one[1].seed, 0u);
  EXPECT_EQ(one[1].permutation, make_noise_source(0).permutation);
  EXPECT_NE(one[0].permutation, one[1].permutation);
  // A request for 20 octaves is cut to 8 tables.
  EXPECT_EQ(build_noise_permutation_tables(3, 20).size(), 8u);
  double lo = 0, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    const double v = perlin2(one[0], i * 0.37, i * 0.11);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LE(hi, 1.0);
  // The range tests above would also pass for noise that is flat; these two ask for a real swing
  // on both sides of zero.
  EXPECT_LT(lo, -0.2);
  EXPECT_GT(hi, 0.2);
  // Gradient noise vanishes at whole coordinates, exactly and not just nearly.
  EXPECT_EQ(perlin2(one[0], 3, 5), 0.0);
}

}  // namespace
}  // namespace qv::effects::pixel_paths
