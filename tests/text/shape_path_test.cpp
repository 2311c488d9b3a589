/*
 * Checks how a path of cubic segments is flattened into points with running lengths, and how
 * evenly spaced samples with tangent and normal are taken along it. Most paths are straight lines
 * written as cubics, so the expected values can be worked out by hand.
 */
#include "text/shape_path.hpp"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

// Control points at the thirds make the position move evenly with t, so equal steps in t are equal
// distances.
CubicSegment line(float x0, float y0, float x1, float y1) {
  return {PathPoint{x0, y0}, PathPoint{x0 + (x1 - x0) / 3, y0 + (y1 - y0) / 3},
          PathPoint{x0 + 2 * (x1 - x0) / 3, y0 + 2 * (y1 - y0) / 3}, PathPoint{x1, y1}};
}

TEST(CubicPath, FlattensThirtyTwoStepsASegmentSharingJoins) {
  const auto points = flatten_cubic_path({line(0, 0, 8, 0), line(8, 0, 8, 4)});
  // Two segments of 32 steps plus the starting point. The join is stored once, as the end of the
  // first segment, so the next point is already at t = 1/32 of the second.
  ASSERT_EQ(points.size(), 65u);
  EXPECT_EQ(points[32].segment, 0u);
  EXPECT_FLOAT_EQ(points[32].t, 1);
  EXPECT_EQ(points[33].segment, 1u);
  EXPECT_FLOAT_EQ(points[33].t, 1.0f / 32);
  EXPECT_NEAR(points.back().length, 12, 1e-4);
  EXPECT_TRUE(flatten_cubic_path({}).empty());
}

TEST(CubicPath, EvenSamplesAlongAStraightSegment) {
  // The samples include both ends, so 11 of them over a length of 10 lie 1 apart.
  const auto samples = sample_path_evenly({line(0, 0, 10, 0)}, 11);
  ASSERT_EQ(samples.size(), 11u);
  for (int j = 0; j < 11; ++j) {
    EXPECT_NEAR(samples[j].position.x, j, 1e-4) << j;
    EXPECT_NEAR(samples[j].position.y, 0, 1e-6);
    EXPECT_NEAR(samples[j].tangent.x, 1, 1e-6);
    EXPECT_NEAR(samples[j].tangent.y, 0, 1e-6);
    EXPECT_NEAR(samples[j].normal.x, 0, 1e-6);
    EXPECT_NEAR(samples[j].normal.y, 1, 1e-6);
  }
  // A single sample sits at the start; there is no gap to divide the length by.
  const auto one = sample_path_evenly({line(3, 4, 10, 0)}, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0].position.x, 3);
  EXPECT_FLOAT_EQ(one[0].position.y, 4);
}

TEST(CubicPath, NoSamplesForNothingToWalk) {
  const CubicSegment point{PathPoint{2, 2}, PathPoint{2, 2}, PathPoint{2, 2}, PathPoint{2, 2}};
  EXPECT_TRUE(sample_path_evenly({point}, 5).empty());
  EXPECT_TRUE(sample_path_evenly({line(0, 0, 1, 0)}, 0).empty());
  EXPECT_TRUE(sample_path_evenly({}, 3).empty());
}

TEST(CubicPath, SamplesContinueAcrossAJoin) {
  const auto samples = sample_path_evenly({line(0, 0, 4, 0), line(4, 0, 4, 4)}, 9);
  ASSERT_EQ(samples.size(), 9u);
  for (int j = 0; j < 9; ++j) EXPECT_NEAR(samples[j].length, j, 1e-4);
  EXPECT_EQ(samples[3].segment, 0u);
  EXPECT_EQ(samples[5].segment, 1u);
  // Sample 6 lies 6 along the path, 2 past the join at (4, 0). The normal is the tangent turned a
  // quarter, (x, y) to (-y, x), so (0, 1) gives (-1, 0).
  EXPECT_NEAR(samples[6].position.x, 4, 1e-4);
  EXPECT_NEAR(samples[6].position.y, 2, 1e-4);
  EXPECT_NEAR(samples[6].tangent.y, 1, 1e-5);
  EXPECT_NEAR(samples[6].normal.x, -1, 1e-5);
}

TEST(CubicPath, ACuspTakesTheChordDirection) {
  // Control points on the end points: the derivative vanishes at both ends.
  const CubicSegment cusp{PathPoint{0, 0}, PathPoint{0, 0}, PathPoint{6, 0}, PathPoint{6, 0}};
  const auto samples = sample_path_evenly({cusp}, 3);
  ASSERT_EQ(samples.size(), 3u);
  // With no derivative there is nothing to normalise, so the direction from (0, 0) to (6, 0) is
  // used.
  EXPECT_NEAR(samples[0].tangent.x, 1, 1e-6);
  EXPECT_NEAR(samples[2].tangent.x, 1, 1e-6);
  EXPECT_NEAR(samples[2].tangent.y, 0, 1e-6);
}

}  // namespace
}  // namespace qv::text
