#include "utils/chacha12.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace qv {
namespace {

TEST(ChaCha12, ZeroKeyGivesTheKnownKeystream) {
  // ChaCha with 12 rounds, all-zero 256-bit key and nonce: the first keystream bytes
  // 9b f4 9a 6a 07 55 f9 53 81 1f ce 12 5f 26 83 d5, read as little-endian words.
  ChaCha12 rng(std::array<std::uint32_t, 8>{});
  EXPECT_EQ(rng.next_u32(), 0x6a9af49bu);
  EXPECT_EQ(rng.next_u32(), 0x53f95507u);
  EXPECT_EQ(rng.next_u32(), 0x12ce1f81u);
  EXPECT_EQ(rng.next_u32(), 0xd583265fu);
}

TEST(ChaCha12, DrawsArePureFunctionsOfTheSeed) {
  ChaCha12 a(42), b(42), c(43);
  std::vector<std::uint32_t> da, db, dc;
  for (int i = 0; i < 40; ++i) da.push_back(a.next_u32()), db.push_back(b.next_u32()), dc.push_back(c.next_u32());
  EXPECT_EQ(da, db);
  EXPECT_NE(da, dc);
  ChaCha12 u(7);
  for (int i = 0; i < 1000; ++i) {
    const float f = u.next_unit_f32();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
    ASSERT_LT(u.below(13), 13u);
  }
}

TEST(ChaCha12, ShuffleIsASeededPermutationThatDrawsNothingForTheFirstElement) {
  std::vector<int> a(50), b(50);
  std::iota(a.begin(), a.end(), 0);
  b = a;
  ChaCha12 ra(9), rb(9);
  chacha_shuffle(std::span(a), ra);
  chacha_shuffle(std::span(b), rb);
  EXPECT_EQ(a, b);
  std::vector<int> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> identity(50);
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(sorted, identity);
  EXPECT_NE(a, identity);

  // Index 0 comes without a draw; indices 1..11 share one draw below 2·3·…·12.
  ChaCha12 counted(5), reference(5);
  IncreasingIndices indices(counted);
  EXPECT_EQ(indices.next(), 0u);
  std::uint32_t chunk = reference.below(479001600u);
  for (std::uint32_t bound = 2; bound <= 12; ++bound) {
    const std::uint32_t want = bound == 12 ? chunk : chunk % bound;
    chunk /= bound;
    EXPECT_EQ(indices.next(), want) << bound;
  }
  EXPECT_EQ(counted.next_u32(), reference.next_u32());
}

}  // namespace
}  // namespace qv
