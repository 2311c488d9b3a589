/*
 * Builds the square threshold tables that a screen dither tiles over an image. A lookup by name
 * picks the source: a Bayer matrix grown by doubling, a fixed rank table, or a blue-noise table
 * computed once and copied for each request. Whatever the source, integer ranks become thresholds
 * as (rank + 0.5) / count, which keeps them strictly between 0 and 1. The blue-noise build holds a
 * set of cells and an energy field side by side, and the two must change together.
 */
#include "effects/texture_print/dither_matrices.hpp"

#include <cmath>
#include <mutex>

namespace qv::effects {

namespace {

constexpr std::uint8_t kClustered4[16] = {12, 5, 6, 13, 4, 0, 1, 7, 11, 3, 2, 8, 15, 10, 9, 14};
constexpr std::uint8_t kClustered8[64] = {24, 10, 12, 26, 35, 47, 49, 37, 8,  0,  2,  14, 45, 59, 61, 51,
                                          22, 6,  4,  16, 43, 57, 63, 53, 30, 20, 18, 28, 33, 41, 55, 39,
                                          34, 46, 48, 36, 25, 11, 13, 27, 44, 58, 60, 50, 9,  1,  3,  15,
                                          42, 56, 62, 52, 23, 7,  5,  17, 32, 40, 54, 38, 31, 21, 19, 29};

// The size is also written out as the mask 4095 in build_blue_noise and as the side 64 in
// threshold_matrix_by_name, so these have to change with it.
constexpr int kSide = 64;
constexpr int kCells = kSide * kSide;
constexpr int kRadius = 6;

// Energies of the set cells under the toroidal Gaussian splat, kept up to date as cells change.
struct Energy {
  std::vector<float> splat;  // (2r + 1)² weights, 0 where below the cut
  std::vector<double> field = std::vector<double>(kCells, 0.0);

  Energy() : splat((2 * kRadius + 1) * (2 * kRadius + 1)) {
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        // At radius 6 only the four corners, at squared distance 72, fall below the cut: exp(-72 /
        // 7.22) is about 0.00005.
        const float w = std::exp(-float(dx * dx + dy * dy) / 7.22f);
        splat[(dy + kRadius) * (2 * kRadius + 1) + dx + kRadius] = w > 0.0001f ? w : 0.0f;
      }
  }
  void add(int cell, double sign) {
    const int cx = cell % kSide, cy = cell / kSide;
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        // Adding kSide first keeps the left side of % from going negative: column 2 with dx = -6
        // wraps to 60.
        const int x = (cx + dx + kSide) % kSide, y = (cy + dy + kSide) % kSide;
        field[y * kSide + x] += sign * splat[(dy + kRadius) * (2 * kRadius + 1) + dx + kRadius];
      }
  }
};

// The strict comparison leaves a tie with the lowest index, which keeps the build repeatable. The
// result is -1 if no cell is set, so a caller must have at least one.
int tightest_cluster(const std::vector<bool>& set, const Energy& e) {
  int best = -1;
  for (int i = 0; i < kCells; ++i)
    if (set[i] && (best < 0 || e.field[i] > e.field[best])) best = i;
  return best;
}

int largest_void(const std::vector<bool>& set, const Energy& e) {
  int best = -1;
  for (int i = 0; i < kCells; ++i)
    if (!set[i] && (best < 0 || e.field[i] < e.field[best])) best = i;
  return best;
}

std::vector<float> build_blue_noise() {
  constexpr int kInitial = 409;
  std::vector<bool> proto(kCells, false);
  Energy energy;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int placed = 0; placed < kInitial;) {
    state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    const int cell = int((state >> 33) & 4095);
    // A repeated draw is not counted, so the loop ends with exactly 409 distinct cells set.
    if (proto[cell]) continue;
    proto[cell] = true;
    energy.add(cell, 1);
    ++placed;
  }
  for (;;) {
    const int cluster = tightest_cluster(proto, energy);
    proto[cluster] = false;
    energy.add(cluster, -1);
    const int hole = largest_void(proto, energy);
    proto[hole] = true;
    energy.add(hole, 1);
    // Once the emptiest spot is the cell just vacated, moving cells no longer evens out the
    // pattern.
    if (hole == cluster) break;
  }
  std::vector<int> rank(kCells, 0);
  {
    // Works on copies because the filling phase below starts from the same pattern. The tightest
    // cell leaves first with rank 408 and the last one left gets 0.
    std::vector<bool> set = proto;
    Energy e = energy;
    for (int r = kInitial - 1; r >= 0; --r) {
      const int cell = tightest_cluster(set, e);
      rank[cell] = r;
      set[cell] = false;
      e.add(cell, -1);
    }
  }
  {
    std::vector<bool> set = proto;
    Energy e = energy;
    for (int r = kInitial; r < kCells; ++r) {
      const int cell = largest_void(set, e);
      rank[cell] = r;
      set[cell] = true;
      e.add(cell, 1);
    }
  }
  std::vector<float> t(kCells);
  for (int i = 0; i < kCells; ++i) t[i] = (float(rank[i]) + 0.5f) / float(kCells);
  return t;
}

}  // namespace

ThresholdMatrix bayer_matrix(std::uint32_t k) {
  std::vector<std::uint32_t> m{0};
  std::uint32_t n = 1;
  for (std::uint32_t step = 0; step < k; ++step) {
    const std::uint32_t n2 = n * 2;
    std::vector<std::uint32_t> next(n2 * n2);
    for (std::uint32_t row = 0; row < n2; ++row)
      for (std::uint32_t col = 0; col < n2; ++col) {
        const bool bottom = row >= n, right = col >= n;
        // One doubling of {0} gives the rows 0 2 and 3 1, thus thresholds 0.125, 0.625, 0.875 and
        // 0.375.
        const std::uint32_t offset = !bottom ? (right ? 2 : 0) : (right ? 1 : 3);
        next[row * n2 + col] = 4 * m[(row % n) * n + (col % n)] + offset;
      }
    m = std::move(next);
    n = n2;
  }
  ThresholdMatrix out{n, std::vector<float>(m.size())};
  for (std::size_t i = 0; i < m.size(); ++i) out.values[i] = (float(m[i]) + 0.5f) / float(n * n);
  return out;
}

// `divisor` has to be the number of ranks for the thresholds to stay below 1: rank 12 of 16 gives
// 0.78125.
std::vector<float> threshold_table_to_matrix(std::span<const std::uint8_t> ranks, float divisor) {
  std::vector<float> out;
  out.reserve(ranks.size());
  for (std::uint8_t r : ranks) out.push_back((float(r) + 0.5f) / divisor);
  return out;
}

std::span<const float> blue_noise_threshold_table() {
  static const std::vector<float> table = build_blue_noise();  // once-only, concurrent callers wait
  return table;
}

ThresholdMatrix threshold_matrix_by_name(std::string_view pattern) {
  if (pattern == "bayer2") return bayer_matrix(1);
  if (pattern == "bayer8") return bayer_matrix(3);
  if (pattern == "bayer16") return bayer_matrix(4);
  if (pattern == "clustered_dot_4") return {4, threshold_table_to_matrix(kClustered4, 16)};
  if (pattern == "clustered_dot_8") return {8, threshold_table_to_matrix(kClustered8, 64)};
  if (pattern == "blue_noise") {
    const auto t = blue_noise_threshold_table();
    return {64, std::vector<float>(t.begin(), t.end())};
  }
  return bayer_matrix(2);
}

}  // namespace qv::effects
