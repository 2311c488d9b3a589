/*
 * Checks the GPU sorts against orders worked out on the CPU. Small helpers build keys, segment
 * offsets and chain links, the run_gpu functions sort them, and the returned indices or values are
 * compared with a stable sort or with hand-written answers. Two families are covered: sorts over
 * independent segments described by an offset list, and an iterative compare-and-swap along linked
 * chains. The random keys come from fixed seeds, so a failing slot can be reproduced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "../gpu_fixture.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

class PixelSortKernels : public GpuTest {};

// Keys drawn from a few values so that every segment holds ties; one in five is moved by half the
// range (modulo 2^32), so both ends of the key range take part.
std::vector<int32_t> tied_keys(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> keys(n);
  for (auto& k : keys) {
    // The small part runs from -3 to 3 and is held as unsigned so that adding half the range
    // wraps: -3 becomes 0x7FFFFFFD, near the top of the signed range, and 2 becomes 0x80000002,
    // near the bottom.
    const uint32_t small = uint32_t(int32_t(rng() % 7) - 3);
    k = int32_t(small + (rng() % 5 == 0 ? 0x80000000u : 0u));
  }
  return keys;
}

// Running sums with one more entry than there are segments: lengths 1, 2, 0, 256 give 0, 1, 3, 3,
// 259, where the repeated 3 is the empty segment.
std::vector<uint32_t> offsets_of(const std::vector<uint32_t>& lengths) {
  std::vector<uint32_t> offsets{0};
  for (uint32_t l : lengths) offsets.push_back(offsets.back() + l);
  return offsets;
}

// The stable order of each segment's keys, as segment-local indices.
std::vector<uint32_t> stable_indices(const std::vector<int32_t>& keys, const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> out(keys.size(), 0);
  for (size_t s = 0; s + 1 < offsets.size(); ++s) {
    const uint32_t start = offsets[s], n = offsets[s + 1] - start;
    // Slots of a segment past the limit keep their initial zero, which is also what the GPU index
    // sort must return there.
    if (n > kSegmentedSortLimit) continue;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keys[start + a] < keys[start + b]; });
    std::copy(order.begin(), order.end(), out.begin() + start);
  }
  return out;
}

TEST_F(PixelSortKernels, SegmentedSortsAreStableAndSkipSegmentsPastTheLimit) {
  const std::vector<uint32_t> lengths{1, 2, 0, 256, 1000, 1024, 1025, 3};
  const auto offsets = offsets_of(lengths);
  const auto keys = tied_keys(offsets.back(), 7);
  std::vector<uint32_t> values(keys.size());
  // The highest index here is 3310, below 0x1000, so no value is zero or could pass for an index.
  // A zero in the output then clearly marks a skipped segment.
  std::iota(values.begin(), values.end(), 0x1000u);
  std::vector<uint32_t> packed(keys.size());
  // The index sort gets packed keys and the key-value sort gets the signed ones, yet both are held
  // to the same expected order, so packing must preserve signed comparison.
  std::transform(keys.begin(), keys.end(), packed.begin(), pack_sort_key);

  const auto expected = stable_indices(keys, offsets);
  auto indices = run_gpu_segmented_index_sort(packed, offsets);
  ASSERT_TRUE(indices.ok()) << indices.error();
  EXPECT_EQ(*indices, expected);

  auto sorted = run_gpu_segmented_kv_sort(keys, values, offsets);
  ASSERT_TRUE(sorted.ok()) << sorted.error();
  for (size_t s = 0; s + 1 < offsets.size(); ++s)
    for (uint32_t i = offsets[s]; i < offsets[s + 1]; ++i) {
      const uint32_t want = lengths[s] > kSegmentedSortLimit ? 0 : values[offsets[s] + expected[i]];
      ASSERT_EQ((*sorted)[i], want) << "segment " << s << " slot " << i - offsets[s];
    }
}

TEST_F(PixelSortKernels, SegmentedSortsWithoutSegmentsOrKeysDoNoWork) {
  const std::vector<int32_t> keys{3, 1};
  const std::vector<uint32_t> values{30, 10};
  // A lone offset describes no segment, so the values keep their input order. Adding the offset 2
  // makes one segment of both keys, and 3, 1 then swaps the values.
  EXPECT_EQ(*run_gpu_segmented_kv_sort(keys, values, std::vector<uint32_t>{0}), values);
  EXPECT_EQ(*run_gpu_segmented_kv_sort(keys, values, std::vector<uint32_t>{0, 2}), (std::vector<uint32_t>{10, 30}));
  EXPECT_TRUE(run_gpu_segmented_index_sort({}, std::vector<uint32_t>{0, 0})->empty());
  auto mismatch = run_gpu_segmented_kv_sort(keys, std::vector<uint32_t>{1}, std::vector<uint32_t>{0, 1});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "dispatch_segmented_kv_sort: length mismatch \u2014 keys=2 values=1");
}

// Chains laid along the list, each of `length` elements, position counting from 0.
std::vector<ChainLink> straight_chains(uint32_t n, uint32_t length) {
  std::vector<ChainLink> field(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Chain ends link to themselves. With n = 5 and length = 3, element 2 has next 2 and prev 1,
    // element 3 restarts at position 0 with prev 3, and element 4 closes a short chain because the
    // list ends. The length must not be zero.
    const uint32_t pos = i % length;
    const bool last = pos + 1 == length || i + 1 == n;
    field[i] = {last ? i : i + 1, pos == 0 ? i : i - 1, pos, 1};
  }
  return field;
}

TEST_F(PixelSortKernels, CompareSwapSortsChainsAndKeepsEveryElement) {
  const uint32_t n = 600;
  const auto keys = tied_keys(n, 11);
  std::vector<uint32_t> values(n);
  std::iota(values.begin(), values.end(), 0u);  // each value names its key
  auto field = straight_chains(n, 200);
  field[450].enable = 0;  // splits the last chain in two, and stays put
  // The cap of 300 exceeds the longest chain, 200 elements; sorting by alternating neighbour swaps
  // needs at most one pass per element.
  auto sorted = run_gpu_iterative_pixel_sort(keys, values, field, 300);
  ASSERT_TRUE(sorted.ok()) << sorted.error();
  EXPECT_EQ((*sorted)[450], values[450]);
  // The input values are distinct, so equal sorted lists mean that none was lost or written twice.
  auto same = *sorted;
  std::sort(same.begin(), same.end());
  auto all = values;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(same, all) << "a permutation of the input";
  for (auto [from, to] : {std::pair{0u, 200u}, {200u, 400u}, {400u, 450u}, {451u, 600u}}) {
    std::vector<int32_t> got;
    // Each value is the original index of its key, so this looks up the keys in their new order.
    // Comparing keys rather than values leaves the order of ties open.
    for (uint32_t i = from; i < to; ++i) got.push_back(keys[(*sorted)[i]]);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "chain " << from;
    std::vector<int32_t> want(keys.begin() + from, keys.begin() + to);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "chain " << from << " holds its own keys";
  }
}

TEST_F(PixelSortKernels, CompareSwapOnlyPairsLinkedConsecutivePositions) {
  struct Case {
    const char* name;
    std::vector<ChainLink> field;
    std::vector<int32_t> keys;
    uint32_t max_iter;
    std::vector<uint32_t> want;
  };
  const std::vector<Case> cases{
      // Two passes even with max_iter 0: (0,1) swaps in parity 0, (1,2) in parity 1.
      {"cap", straight_chains(3, 3), {3, 2, 1}, 0, {2, 1, 3}},
      // Positions alternating 0,1,0,1 (single-step fields): only pos 0 before pos 1 pairs.
      {"alternating", {{1, 0, 0, 1}, {2, 0, 1, 1}, {3, 1, 0, 1}, {3, 2, 1, 1}}, {4, 3, 2, 1}, 50, {3, 4, 1, 2}},
      // Elements 0 and 2 both point at 1; only 1's prev (0) may swap with it.
      {"converging", {{1, 0, 0, 1}, {1, 0, 1, 1}, {1, 2, 0, 1}}, {5, 1, 9}, 50, {1, 5, 9}},
  };
  for (const Case& c : cases) {
    // The values are copies of the keys, so each expected list reads directly as rearranged keys.
    // In the converging case 9 exceeds both other keys, so following element 2's link without
    // checking the link back would move it.
    std::vector<uint32_t> values(c.keys.begin(), c.keys.end());
    auto sorted = run_gpu_iterative_pixel_sort(c.keys, values, c.field, c.max_iter);
    ASSERT_TRUE(sorted.ok()) << c.name << ": " << sorted.error();
    EXPECT_EQ(*sorted, c.want) << c.name;
  }
  EXPECT_TRUE(run_gpu_iterative_pixel_sort({}, {}, {}, 5)->empty());
  auto mismatch =
      run_gpu_iterative_pixel_sort(std::vector<int32_t>{1, 2}, std::vector<uint32_t>{1, 2}, straight_chains(1, 1), 5);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "dispatch_iterative_sort: length mismatch \u2014 keys=2 values=2 field=1");
}

TEST_F(PixelSortKernels, RgbaStorageBufferIsZeroedAndAtLeastOneWord) {
  auto empty = create_rgba_storage_buffer(ctx(), 0, 5, "quorvane.gpu.pixel_sort.values_a");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ((*empty)->size(), 4u);
  // Three by two pixels of four bytes each make the 24 zero bytes expected below.
  auto buffer = create_rgba_storage_buffer(ctx(), 3, 2, "quorvane.gpu.pixel_sort.values_a");
  ASSERT_TRUE(buffer.ok()) << buffer.error();
  auto bytes = download_layer_buffer(ctx(), *buffer, 24, 3, 2);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, std::vector<uint8_t>(24, 0));
}

}  // namespace
}  // namespace qv::gpu
