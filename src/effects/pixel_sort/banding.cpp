/*
 * Turns traced paths into sort paths, sample for sample or, from thickness 2, swept with a square
 * brush. In the wide form earlier paths own the pixels they claimed: `visited` lasts for the whole
 * run, while the row intervals describe only the current path's sweep. That dependence on order is
 * why only the thin form runs in parallel.
 */
#include "effects/pixel_sort/banding.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>

namespace qv::effects::pixel_sort {

namespace {

using Interval = std::pair<std::int64_t, std::int64_t>;  // inclusive columns

// The parts of [lo, hi] not in the sorted disjoint list, in order.
template <class F>
void each_uncovered(const std::vector<Interval>& list, std::int64_t lo, std::int64_t hi, F f) {
  // `x` is the next column not yet dealt with: for [1, 8] and a list holding [3, 5], f gets 1, 2,
  // 6, 7, 8.
  std::int64_t x = lo;
  for (const auto& [a, b] : list) {
    if (b < x) continue;
    if (a > hi) break;
    for (; x < a && x <= hi; ++x) f(x);
    x = std::max(x, b + 1);
  }
  for (; x <= hi; ++x) f(x);
}

void merge(std::vector<Interval>& list, std::int64_t lo, std::int64_t hi) {
  auto it = std::lower_bound(list.begin(), list.end(), Interval{lo, hi});
  // The list is disjoint, so only the direct predecessor can reach the new interval. Touching
  // intervals join as well: [1, 3] and [4, 6] become [1, 6].
  if (it != list.begin() && std::prev(it)->second + 1 >= lo) --it;
  auto end = it;
  while (end != list.end() && end->first <= hi + 1) {
    lo = std::min(lo, end->first);
    hi = std::max(hi, end->second);
    ++end;
  }
  it = list.erase(it, end);
  list.insert(it, {lo, hi});
}

}  // namespace

std::vector<SortPath> band_traced_paths(const pixel_paths::PixelPathSet& traced, std::uint32_t width,
                                        std::uint32_t thickness, std::span<const std::uint32_t> pixels) {
  const std::size_t count = traced.path_count();
  if (thickness <= 1) {
    std::vector<SortPath> out(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k < r.end(); ++k) {
        SortSpan span;
        for (const auto q : traced.path(k)) {
          const std::size_t i = std::size_t(q.y) * width + q.x;
          if (i < pixels.size()) push_path_sample(span, pixels[i], {std::int32_t(q.x), std::int32_t(q.y)}, 1.0f);
        }
        out[k] = SortPath{std::move(span)};
      }
    });
    return out;
  }
  if (pixels.empty() || width == 0) return {};
  const std::size_t rows = pixels.size() / width;
  std::vector<std::uint8_t> visited(pixels.size(), 0);
  std::vector<std::vector<Interval>> covered(rows);
  std::vector<std::size_t> touched_rows;
  // Integer division: thickness 2 and 3 both give half 1, a square 3 pixels wide.
  const std::int64_t half = thickness / 2;
  const auto is_visited = [&](pixel_paths::PathPoint q) {
    const std::size_t i = std::size_t(q.y) * width + q.x;
    return q.x < width && i < visited.size() && visited[i];
  };
  std::vector<SortPath> out;
  out.reserve(count + 1);
  for (std::size_t k = 0; k < count; ++k) {
    const auto path = traced.path(k);
    SortSpan band;
    // Probes are spread evenly from the first point to the last. With thickness 4 and 100 points
    // there are 8, and the path is dropped when 7 or 8 of them are already claimed; a single probe
    // is dropped on its one hit.
    const std::size_t m = path.size(), probes = std::min<std::size_t>(m, 2 * std::size_t(thickness));
    std::size_t hits = 0;
    for (std::size_t j = 0; j < probes; ++j)
      hits += is_visited(path[(m == 1 || probes == 1) ? 0 : j * (m - 1) / (probes - 1)]) ? 1 : 0;
    if (m == 0 || hits > (probes >= 2 ? probes - 2 : 0)) {
      // The empty entry keeps output index k matched to traced path k.
      out.push_back(SortPath{std::move(band)});
      continue;
    }
    for (const auto q : path) {
      const std::int64_t lo = std::max<std::int64_t>(std::int64_t(q.x) - half, 0);
      const std::int64_t hi = std::min<std::int64_t>(std::int64_t(q.x) + half, std::int64_t(width) - 1);
      if (lo > hi) continue;
      for (std::int64_t r = std::int64_t(q.y) - half; r <= std::int64_t(q.y) + half; ++r) {
        if (r < 0 || r >= std::int64_t(rows)) continue;
        auto& list = covered[std::size_t(r)];
        // A row is noted once per path, since the merge below leaves its list non-empty.
        if (list.empty()) touched_rows.push_back(std::size_t(r));
        // Squares of neighbouring points overlap heavily; the intervals skip what this path
        // already swept, and `visited` then rejects pixels of earlier bands.
        each_uncovered(list, lo, hi, [&](std::int64_t x) {
          const std::size_t i = std::size_t(r) * width + std::size_t(x);
          if (visited[i]) return;
          visited[i] = 1;
          push_path_sample(band, pixels[i], {std::int32_t(x), std::int32_t(r)}, 1.0f);
        });
        merge(list, lo, hi);
      }
    }
    // Clears only the rows this path used, so a short path does not pay for the whole image
    // height.
    for (const std::size_t r : touched_rows) covered[r].clear();
    touched_rows.clear();
    out.push_back(SortPath{std::move(band)});
  }
  SortSpan rest;
  for (std::size_t i = 0; i < rows * width; ++i)
    if (!visited[i]) push_path_sample(rest, pixels[i], {std::int32_t(i % width), std::int32_t(i / width)}, 1.0f);
  if (!rest.pixels.empty()) out.push_back(SortPath{std::move(rest)});
  return out;
}

}  // namespace qv::effects::pixel_sort
