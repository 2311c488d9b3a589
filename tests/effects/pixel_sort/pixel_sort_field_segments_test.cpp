/*
 * Checks walk_field_segments on hand-built rows of linked pixels, where the expected cells follow
 * from the indices alone. row_segments fills the forward and backward lists, walk runs one walk
 * from a seed and returns the cells it claimed, and the tests compare those with literal lists.
 * The visited flags belong to the caller and carry over between walks, so the order of calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "effects/pixel_sort/field_segments.hpp"

namespace qv::effects::pixel_sort {
namespace {

using gpu::kNoCell;
using gpu::PixelSegment;

// Segments over n pixels on one row, each listing `reach` cells to its right forward.
std::vector<PixelSegment> row_segments(std::uint32_t n, std::uint32_t reach) {
  std::vector<PixelSegment> s(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      s[i].forward[k] = k < reach && i + 1 + k < n ? i + 1 + k : kNoCell;
      // Testing i >= 1 + k first keeps the unsigned subtraction from wrapping: pixel 1 lists 0,
      // then kNoCell.
      s[i].backward[k] = k < reach && i >= 1 + k ? i - 1 - k : kNoCell;
    }
    s[i].pos = i & 1;
    s[i].enable_flag = 1;
  }
  return s;
}

std::vector<std::uint32_t> walk(const std::vector<PixelSegment>& s, std::uint32_t seed, bool forward,
                                std::vector<std::uint8_t>& visited, SegmentWalkLimits limits) {
  // Overwrites the first limit, which is why the tests pass 0 there.
  limits.pixel_count = std::uint32_t(s.size());
  std::vector<std::uint32_t> out;
  walk_field_segments(s, seed, forward, visited, limits, out);
  return out;
}

TEST(PixelSortFieldSegments, WalksClaimAlongTheListsWithinTheirBudgets) {
  const auto s = row_segments(30, 3);
  std::vector<std::uint8_t> visited(30, 0);
  visited[5] = 1;  // the caller marks the seed
  EXPECT_EQ(walk(s, 5, true, visited, {0, 100, 100, false}),
            (std::vector<std::uint32_t>{6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(walk(s, 5, false, visited, {0, 100, 100, false}), (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  std::vector<std::uint8_t> fresh(30, 0);
  EXPECT_EQ(walk(s, 10, true, fresh, {0, 100, 4, false}), (std::vector<std::uint32_t>{11, 12, 13, 14}))
      << "the claim budget";
  // The seed uses up a step: a budget of 3 claims only 21 and 22.
  EXPECT_EQ(walk(s, 20, true, fresh, {0, 3, 100, false}), (std::vector<std::uint32_t>{21, 22})) << "the step budget";
}

TEST(PixelSortFieldSegments, ClaimedDisabledAndEmptyCellsEndTheWalk) {
  auto s = row_segments(60, 2);
  std::vector<std::uint8_t> claimed(60, 0);
  for (std::uint32_t i = 10; i < 50; ++i) claimed[i] = 1;  // 40 cells claimed by earlier paths
  std::vector<std::uint8_t> visited = claimed;
  EXPECT_EQ(walk(s, 7, true, visited, {0, 1000, 1000, false}), (std::vector<std::uint32_t>{8, 9}));
  visited = claimed;
  EXPECT_EQ(walk(s, 7, true, visited, {0, 1000, 1000, true}), (std::vector<std::uint32_t>{8, 9}))
      << "the 32nd revisit in a row ends the walk";
  std::vector<std::uint8_t> short_run(60, 0);
  for (std::uint32_t i = 10; i < 41; ++i) short_run[i] = 1;  // 31 cells
  EXPECT_EQ(walk(s, 7, true, short_run, {0, 1000, 1000, true}).back(), 59u) << "31 revisits are crossed";

  // Cell 30 also lists 32, which is enabled, yet the walk stops: a disabled first entry is not
  // skipped in favour of the second.
  s[31].enable_flag = 0;
  std::vector<std::uint8_t> none(60, 0);
  EXPECT_EQ(walk(s, 28, true, none, {0, 1000, 1000, false}), (std::vector<std::uint32_t>{29, 30}));
  s[3].forward[0] = kNoCell;
  EXPECT_TRUE(walk(s, 3, true, none, {0, 1000, 1000, false}).empty());
  // Seed 4 is not marked in `none`, so the visited flags are not what ends this walk.
  s[4].forward[0] = 4;  // a list that names its own pixel
  EXPECT_TRUE(walk(s, 4, true, none, {0, 1000, 1000, false}).empty());
  s[5].forward[0] = 4000;  // an index outside the image is never followed
  EXPECT_TRUE(walk(s, 5, true, none, {0, 1000, 1000, false}).empty());
}

}  // namespace
}  // namespace qv::effects::pixel_sort
