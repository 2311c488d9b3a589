/*
 * Rebuilds a path by hopping between segment records: the last cell taken from one record chooses
 * the record read next. Every cell passes through one check that spends the budgets, marks the
 * cell visited and appends it.
 */
#include "effects/pixel_sort/field_segments.hpp"

namespace qv::effects::pixel_sort {

namespace {

constexpr std::uint32_t kRevisitRun = 32;

}  // namespace

void walk_field_segments(std::span<const gpu::PixelSegment> segments, std::uint32_t seed, bool forward,
                         std::vector<std::uint8_t>& visited, const SegmentWalkLimits& limits,
                         std::vector<std::uint32_t>& out) {
  const std::uint32_t n = limits.pixel_count;
  if (seed >= n || segments.size() < n || visited.size() < n) return;
  std::uint32_t steps = 0, claims = 0, revisit_run = 0;
  // One cell of a list: false when the walk ends there.
  const auto take = [&](std::uint32_t c) {
    if (segments[c].enable_flag == 0) return false;
    // The step that reaches the budget ends the walk unclaimed, so a budget of 10 handles at most
    // 9 cells, while the tenth claim of a claim budget of 10 is still kept.
    if (++steps >= limits.step_budget) return false;
    if (visited[c]) return limits.revisits && ++revisit_run < kRevisitRun;
    visited[c] = 1;
    out.push_back(c);
    if (++claims >= limits.claim_budget) return false;
    revisit_run = 0;
    return true;
  };
  std::uint32_t current = seed;
  for (;;) {
    const std::uint32_t* cells = forward ? segments[current].forward : segments[current].backward;
    const std::uint32_t first = cells[0];
    // Meeting the seed again means a closed loop, which would otherwise circle until a budget ran
    // out.
    if (first == gpu::kNoCell || first == current || first >= n || first == seed) return;
    if (!take(first)) return;
    std::uint32_t handled = first;
    for (int k = 1; k < 8; ++k) {
      const std::uint32_t c = cells[k];
      if (c == gpu::kNoCell || c == handled || c >= n) break;
      if (c == seed || !take(c)) return;
      handled = c;
    }
    current = handled;
  }
}

}  // namespace qv::effects::pixel_sort
