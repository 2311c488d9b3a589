/*
 * Checks the triangulation effect from its parameters to its painted bytes. JSON rows pin down how
 * parameters are read, the seed points and their triangles are compared with the qhull program,
 * and whole pictures are painted repeatedly to show that thread count does not alter the result.
 * The tests share one generated picture, so a change to its formula changes the input of the
 * seeding, Delaunay and painting tests together.
 */
#include "effects/filter/triangulation.hpp"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <set>
#include <sstream>

#include "../record_rows.hpp"
#include "utils/process.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// The expected record after reading an empty object. Rows swap single values in it, and its key
// order is also the order of array input: [500,"poisson"] sets pointCount and distribution and
// leaves the rest at their defaults.
const std::string triangulation_defaults =
    R"({"pointCount":300,"distribution":"uniform","edgeBiasStrength":0.7,"edgeLines":false,"edgeColor":[0,0,0,255],)"
    R"("style":"flat","depth":0.65,"lightAngle":135.0,"seed":0})";

// Pins down that pointCount is lenient about number form, rounding 120.6 to 121 and raising -4 to
// 0, but refuses text, while colour entries must be whole numbers from 0 to 255.
TEST(TriangulationParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<TriangulationParameters>({
      reads("{}", AllContexts, triangulation_defaults),
      reads("[]", AllContexts, triangulation_defaults),
      reads(R"([500,"poisson"])", AllContexts,
            with(triangulation_defaults, {{"pointCount", "500"}, {"distribution", R"("poisson")"}})),
      // An unknown key is skipped whatever its value; a key cased otherwise is unknown.
      reads(R"({"pointCount":10,"extra":[1,{"a":null}],"PointCount":99})", AllContexts,
            with(triangulation_defaults, {{"pointCount", "10"}})),
      reads(R"({"pointCount":120.6})", AllContexts, with(triangulation_defaults, {{"pointCount", "121"}})),
      reads(R"({"pointCount":-4})", AllContexts, with(triangulation_defaults, {{"pointCount", "0"}})),
      // A parsed object keeps the later of two equal keys; text refuses the second.
      reads(R"({"pointCount":1,"pointCount":2})", FromValue, with(triangulation_defaults, {{"pointCount", "2"}})),
      fails(R"({"pointCount":1,"pointCount":2})", FromText, "duplicate field `pointCount` at line 1 column 28"),
      fails(R"({"pointCount":"300"})", FromTree, "expected numeric value"),
      fails(R"({"edgeColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"edgeColor":[255,0,0,255,1]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"edgeColor":[255.0,0,0,255]})", FromTree, "invalid type: floating point `255.0`, expected u8"),
      fails(R"({"edgeColor":[300,0,0,255]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"edgeLines":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
      fails(R"([300,"uniform",0.7,false,[0,0,0,255],"flat",0.65,135,0,1])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails("1", FromTree, "invalid type: integer `1`, expected struct TriangulationParameters"),
  });
}

// Red rises with x and green with y without wrapping at 64 x 48 (at most 252 and 235), and blue
// jumps from 30 to 220 right of the middle, which gives the picture one strong vertical edge.
Bytes triangulation_picture(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5), p[2] = x > w / 2 ? 220 : 30, p[3] = 255;
    }
  return px;
}

using TriangleSet = std::set<std::array<std::uint32_t, 3>>;
// Removes whatever depends on the triangulator: sorting a copy of each triangle's indices drops
// its winding and starting corner, and the set drops the order of the list. Thus {5,2,9} and
// {9,5,2} both become {2,5,9}.
TriangleSet triangulation_as_set(const std::vector<DelaunayTriangle>& triangles) {
  TriangleSet out;
  for (auto t : triangles) {
    std::sort(t.begin(), t.end());
    out.insert(t);
  }
  return out;
}

// The triangulation equals Qhull's Delaunay run as scipy.spatial.Delaunay runs it (options
// "d Qt Qbb Qc Qz Q12"), as sets of triangles.
TEST(TriangulationEffect, DelaunayOfTheSeedPointsMatchesQhullAsScipyRunsIt) {
  TriangulationParameters params;
  params.pointCount = 300;
  params.seed = 7;
  const Bytes picture = triangulation_picture(64, 48);
  auto points = triangulation_seed_points(params, picture, 64, 48);
  ASSERT_EQ(points.size(), 300u);
  auto ours = triangulate_with_frame_corners(points, 64, 48);
  ASSERT_TRUE(ours.ok()) << ours.error();
  std::ostringstream in;
  // Seventeen significant digits let a double survive the trip through text, so qhull works on the
  // same coordinates. Fewer could move a point enough to flip a triangle.
  in.precision(17);
  in << "2\n" << points.size() << "\n";
  for (const auto& p : points) in << p[0] << " " << p[1] << "\n";
  ProcessOptions options;
  options.stdin_bytes = in.str();
  // The option i prints the facet count and then the input point indices of each facet. Points are
  // written in vector order, so these indices can be compared directly with ours.
  auto qhull = run_process({"qhull", "d", "Qt", "Qbb", "Qc", "Qz", "Q12", "i"}, options);
  ASSERT_TRUE(qhull.ok() && qhull->success()) << "qhull-bin is part of scripts/setup.sh";
  std::istringstream out(qhull->out);
  std::size_t count = 0;
  out >> count;
  std::vector<DelaunayTriangle> theirs(count);
  for (auto& t : theirs) out >> t[0] >> t[1] >> t[2];
  EXPECT_EQ(triangulation_as_set(*ours), triangulation_as_set(theirs));
  // Guards against two empty sets agreeing. By Euler's formula 300 points with h of them on the
  // hull give 598 - h triangles, so well over 500 are expected.
  EXPECT_GT(count, 500u);
}

TEST(TriangulationEffect, PaintsTheSameBytesOnEveryRunAndThreadCount) {
  const Bytes picture = triangulation_picture(64, 48);
  TriangulationParameters params;
  params.style = "pyramids";
  params.edgeLines = true;
  params.distribution = "poisson";
  params.pointCount = 80;
  auto first = apply_triangulation_effect(picture, 64, 48, params);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_NE(*first, picture);
  {
    // The limit holds until this object leaves the block, so the comparison after it runs with the
    // normal thread count again.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(*apply_triangulation_effect(picture, 64, 48, params), *first);
  }
  EXPECT_EQ(*apply_triangulation_effect(picture, 64, 48, params), *first);
  // Must follow the repeat runs, which need the seed that painted the first picture.
  params.seed = 1;
  EXPECT_NE(*apply_triangulation_effect(picture, 64, 48, params), *first);

  // Flat facets take the colour under their centroid; a 1 x 1 picture keeps its pixel.
  const Bytes one = {10, 20, 30, 40};
  EXPECT_EQ(*apply_triangulation_effect(one, 1, 1, TriangulationParameters{}), one);
  EXPECT_EQ(apply_triangulation_effect(one, 2, 1, TriangulationParameters{}).error(),
            "Triangulation: image size mismatch (4 vs 8)");
}

// Zero points are raised to three, the fewest that form a triangle, and a huge count is cut to the
// maximum. 4000000000 still fits an unsigned 32-bit integer, so it tests the limit rather than a
// conversion.
TEST(TriangulationEffect, PointCountsAreHeldToTheInterfaceRange) {
  const Bytes picture = triangulation_picture(16, 9);
  TriangulationParameters params;
  params.pointCount = 0;
  EXPECT_EQ(triangulation_seed_points(params, picture, 16, 9).size(), 3u);
  params.pointCount = 4000000000u;
  EXPECT_EQ(triangulation_seed_points(params, picture, 16, 9).size(), kTriangulationMaxPoints);
  // Edge-biased on a flat picture draws the uniform points of the same seed.
  const Bytes flat(16 * 9 * 4, 128);
  params.pointCount = 20;
  // Copied after pointCount is set, so the two records differ in nothing but the distribution.
  TriangulationParameters biased = params;
  biased.distribution = "edge_biased";
  EXPECT_EQ(triangulation_seed_points(biased, flat, 16, 9), triangulation_seed_points(params, flat, 16, 9));
}

}  // namespace
}  // namespace qv::effects
