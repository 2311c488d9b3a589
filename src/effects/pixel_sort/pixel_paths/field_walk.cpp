/*
 * Follows a vector field from a seed in both directions and turns the curve into pixel paths.
 * `walk_cells` steps the position and reports cell changes, `bresenham` fills in the pixels
 * between two cells, and a callback decides whether the walk goes on. `mode_paths` marks pixels as
 * it walks, so its seeds must run one after another. `trace_exclusive_field_paths` lets probes
 * read the shared `taken` flags in parallel and marks pixels in a serial pass after each batch.
 */
#include "effects/pixel_sort/pixel_paths/field_walk.hpp"

#include <tbb/parallel_for.h>

#include <bit>

#include "render_context/cancellation.hpp"
#include "render_context/progress.hpp"

namespace qv::effects::pixel_paths {

namespace {

std::uint32_t reverse_bits(std::uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

// Steps from the seed's centre; `on_move` gets each new pixel (px, py) and the pixel it left,
// and answers whether the walk goes on.
template <class Kind, class OnMove>
void walk_cells(const Kind& f, std::uint32_t w, std::uint32_t h, PathPoint seed, float direction, std::uint64_t budget,
                OnMove on_move) {
  Vec2 pos{float(seed.x) + 0.5f, float(seed.y) + 0.5f};
  Cell current{std::int32_t(seed.x), std::int32_t(seed.y)};
  for (std::uint64_t steps = 0; steps < budget; ++steps) {
    // A negative direction follows the same field upstream. The budget counts steps, not pixels,
    // so a walk circling inside one cell still ends.
    const auto next = rk4_step(f, w, h, pos, direction * kRk4Step);
    if (!next) return;
    pos = *next;
    const Cell cell{std::int32_t(std::floor(pos.x)), std::int32_t(std::floor(pos.y))};
    if (cell == current) continue;
    if (!on_move(current, cell)) return;
    current = cell;
  }
}

// The 8-connected line from `from` (excluded) to `to`; `visit` answers whether to go on.
template <class Visit>
bool bresenham(Cell from, Cell to, Visit visit) {
  std::int32_t x = from.x, y = from.y;
  const std::int32_t dx = std::abs(to.x - x), dy = -std::abs(to.y - y);
  const std::int32_t sx = to.x > x ? 1 : -1, sy = to.y > y ? 1 : -1;
  // `dy` is kept negative so that `e` balances both axes, and one pass may move x and y together.
  // From (0, 0) to (2, 1), e goes 1, 2, 1 and the visited pixels are (1, 1) and (2, 1).
  std::int32_t e = dx + dy;
  while (x != to.x || y != to.y) {
    const std::int32_t e2 = 2 * e;
    if (e2 >= dy) e += dy, x += sx;
    if (e2 <= dx) e += dx, y += sy;
    if (!visit(x, y)) return false;
  }
  return true;
}

bool inside(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return x >= 0 && y >= 0 && std::uint32_t(x) < w && std::uint32_t(y) < h;
}

template <class Kind>
PixelPathSet mode_paths(const Kind& f, std::uint32_t w, std::uint32_t h, std::uint64_t limit) {
  const std::size_t n = std::size_t(w) * h;
  if (n == 0) return {};
  std::vector<std::uint8_t> taken(n, 0);
  PixelPathSet set = PixelPathSet::with_room_for(n);
  // Each direction gets this budget of its own. A 100 x 60 image with a limit of 1000 allows
  // min(400, 1000) = 400 steps.
  const std::uint64_t budget = std::min<std::uint64_t>(4 * std::uint64_t(std::max(w, h)), limit);
  std::vector<PathPoint> forward, backward;
  const auto walk = [&](PathPoint seed, float direction, std::vector<PathPoint>& out) {
    walk_cells(f, w, h, seed, direction, budget, [&](Cell from, Cell to) {
      return bresenham(from, to, [&](std::int32_t x, std::int32_t y) {
        if (!inside(x, y, w, h)) return false;
        std::uint8_t& flag = taken[std::size_t(y) * w + std::size_t(x)];
        if (flag) return false;
        flag = 1;
        out.push_back({std::uint32_t(x), std::uint32_t(y)});
        return true;
      });
    });
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 1024 == 0 && current_render_cancelled()) break;
    if (i % 4096 == 0) report_current_effect_progress(float(i) / float(n));
    if (taken[i]) continue;
    // Taken before walking, so neither walk can add the seed again.
    taken[i] = 1;
    const PathPoint seed{std::uint32_t(i % w), std::uint32_t(i / w)};
    forward.assign(1, seed);
    backward.clear();
    walk(seed, +1, forward);
    walk(seed, -1, backward);
    // Backward pixels were gathered outward from the seed, so they go in reversed and without
    // ending the path; `push_path` then closes both halves as one. Backward 4, 3 and forward 5, 6
    // give 3, 4, 5, 6.
    set.points.insert(set.points.end(), backward.rbegin(), backward.rend());
    set.push_path(forward);
  }
  return set;
}

template <class Kind>
void probe(const Kind& f, std::uint32_t w, std::uint32_t h, std::span<const std::atomic<std::uint8_t>> taken,
           std::uint64_t budget, PathPoint seed, float direction, std::vector<PathPoint>& out) {
  const Cell start{std::int32_t(seed.x), std::int32_t(seed.y)};
  bool left_start = false;
  int stalls = 0;
  walk_cells(f, w, h, seed, direction, budget, [&](Cell from, Cell to) {
    if (left_start && to == start) return false;
    left_start = true;
    bool added = false;
    const bool stayed_inside = bresenham(from, to, [&](std::int32_t x, std::int32_t y) {
      if (!inside(x, y, w, h)) return false;
      if (taken[std::size_t(y) * w + std::size_t(x)].load(std::memory_order_acquire) == 0) {
        out.push_back({std::uint32_t(x), std::uint32_t(y)});
        added = true;
      }
      // A taken pixel is passed over rather than ending the probe, so a path can resume on the far
      // side of another one.
      return true;
    });
    if (!stayed_inside) return false;
    if (added) {
      stalls = 0;
      return true;
    }
    // `stalls` stands at 31 after 31 barren moves, so the next one ends the probe; a single new
    // pixel sets it back to 0.
    if (stalls > 30) return false;
    ++stalls;
    return true;
  });
}

}  // namespace

SeedOrder::SeedOrder(std::size_t pixel_count) : count_(pixel_count) {
  span = pixel_count < 2 ? 1 : std::bit_ceil(std::uint64_t(pixel_count));
  // For 5 pixels the span is 8 and the shift 29, which keeps the top 3 reversed bits. A span of 1
  // would ask for a shift by 32, undefined for a 32-bit value, hence the cap.
  shift_ = std::min(32u - unsigned(std::countr_zero(span)), 31u);
}

std::optional<std::size_t> SeedOrder::pixel(std::uint64_t counter) const {
  // With 5 pixels, counters 0 to 7 map to 0, 4, 2, 6, 1, 5, 3, 7, of which 5, 6 and 7 give none.
  // Each pixel turns up once, and early seeds lie far apart.
  const std::size_t i = reverse_bits(std::uint32_t(counter)) >> shift_;
  if (i >= count_) return std::nullopt;
  return i;
}

PixelPathSet build_pixel_sort_mode_paths(const VectorField& field, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t step_limit) {
  return std::visit([&](const auto& kind) { return mode_paths(kind, width, height, step_limit); },
                    static_cast<const VectorField::variant&>(field));
}

void probe_field_streamline(const VectorField& field, std::uint32_t width, std::uint32_t height,
                            std::span<const std::atomic<std::uint8_t>> taken, std::uint64_t budget, PathPoint seed,
                            float direction, std::vector<PathPoint>& out) {
  std::visit([&](const auto& kind) { probe(kind, width, height, taken, budget, seed, direction, out); },
             static_cast<const VectorField::variant&>(field));
}

PixelPathSet trace_exclusive_field_paths(const VectorField& field, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = std::size_t(width) * height;
  if (n == 0) return {};
  std::vector<std::atomic<std::uint8_t>> taken(n);
  for (auto& flag : taken) flag.store(0, std::memory_order_relaxed);
  const SeedOrder order(n);
  const std::uint64_t budget = 4 * (std::uint64_t(width) + height);
  PixelPathSet set = PixelPathSet::with_room_for(n);
  constexpr std::uint64_t kBatch = 256;
  std::vector<std::vector<PathPoint>> records(kBatch);
  for (std::uint64_t b = 0; b < order.span; b += kBatch) {
    if (current_render_cancelled()) break;
    if (b % 4096 == 0) report_current_effect_progress(float(b) / float(order.span));
    const std::uint64_t e = std::min(b + kBatch, order.span);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(b, e), [&](const tbb::blocked_range<std::uint64_t>& r) {
      std::vector<PathPoint> backward;
      for (std::uint64_t c = r.begin(); c < r.end(); ++c) {
        // Each counter owns one record, so tasks never write to the same vector.
        auto& path = records[c - b];
        path.clear();
        const auto i = order.pixel(c);
        if (!i || taken[*i].load(std::memory_order_acquire)) continue;
        const PathPoint seed{std::uint32_t(*i % width), std::uint32_t(*i / width)};
        backward.clear();
        probe_field_streamline(field, width, height, taken, budget, seed, -1, backward);
        path.assign(backward.rbegin(), backward.rend());
        path.push_back(seed);
        probe_field_streamline(field, width, height, taken, budget, seed, +1, path);
      }
    });
    // Records are claimed in counter order once the tasks have joined, so a pixel reached by two
    // probes of a batch goes to the lower counter, whatever the thread timing. The exchange also
    // drops a pixel that one record holds twice.
    for (std::uint64_t c = b; c < e; ++c) {
      for (const PathPoint q : records[c - b]) {
        std::uint8_t expected = 0;
        if (taken[std::size_t(q.y) * width + q.x].compare_exchange_strong(expected, 1)) set.points.push_back(q);
      }
      set.end_path();
    }
  }
  return set;
}

}  // namespace qv::effects::pixel_paths
