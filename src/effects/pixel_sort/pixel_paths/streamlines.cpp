/*
 * Traces streamlines through a walker one seed at a time, then divides the pixels among them. Each
 * traced cell enters a grid that serves both the stopping test and the choice of seeds; lines that
 * end up too short are taken out of its lists again. Accepted lines queue new seeds beside
 * themselves, and a scan over the pixels supplies seeds once the queue is empty. A distance
 * transform then hands each pixel an owner and a position along it, which fill buckets that are
 * sorted in parallel and written out in order.
 */
#include "effects/pixel_sort/pixel_paths/streamlines.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "effects/pixel_sort/pixel_paths/field_walk.hpp"

namespace qv::effects::pixel_paths {

namespace {

// Each step is reversible, so different line numbers give different hashes.
std::uint32_t lowbias32(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

struct Point {
  float x, y;
  // Index the line will have among the accepted ones if it is kept.
  std::int32_t id;
  // Signed step count from the seed: positive forwards, negative backwards.
  float arc;
  // Index of the next point in the same cell; -1 ends the list.
  std::int32_t next;
};

// Buckets points into square cells of side d. The lists link by index into points_, so they
// survive that vector growing.
class Grid {
 public:
  Grid(float d, std::uint32_t w, std::uint32_t h)
      : inv_(1.0f / d),
        gw_(std::int64_t(std::ceil(float(w) / d)) + 1),
        gh_(std::int64_t(std::ceil(float(h) / d)) + 1),
        head_(std::size_t(gw_ * gh_), -1),
        touched_(head_.size(), 0) {}

  std::size_t cell_of(float px, float py) const {
    const auto axis = [&](float p, std::int64_t n) {
      // Positions below zero, and NaN, fall to cell 0; those past the far edge to the last cell.
      const float f = std::floor(p * inv_);
      return f > 0 ? std::min(std::int64_t(f), n - 1) : std::int64_t(0);
    };
    return std::size_t(axis(py, gh_) * gw_ + axis(px, gw_));
  }
  // The cell of q and its three neighbours on q's nearer sides.
  std::array<std::size_t, 4> block(float qx, float qy) const {
    const std::size_t c = cell_of(qx, qy);
    const std::int64_t cx = std::int64_t(c) % gw_, cy = std::int64_t(c) / gw_;
    const auto side = [&](float p, std::int64_t i, std::int64_t n) {
      const float s = p * inv_;
      // The distance test reaches d/2, half a cell, so a point 0.3 into its cell can only reach
      // the left neighbour. At the border the clamp may list the same cell twice.
      const std::int64_t j = (s - std::floor(s)) < 0.5f ? i - 1 : i + 1;
      return std::clamp<std::int64_t>(j, 0, n - 1);
    };
    const std::int64_t nx = side(qx, cx, gw_), ny = side(qy, cy, gh_);
    return {c, std::size_t(cy * gw_ + nx), std::size_t(ny * gw_ + cx), std::size_t(ny * gw_ + nx)};
  }
  // A coarse test by cell, not by distance. It also sees cells whose points were unlinked, because
  // unlink leaves touched_ set.
  bool block_touched(float qx, float qy) const {
    for (const std::size_t c : block(qx, qy))
      if (touched_[c]) return true;
    return false;
  }
  std::size_t insert(Point p) {
    const std::size_t c = cell_of(p.x, p.y);
    p.next = head_[c];
    head_[c] = std::int32_t(points_.size());
    points_.push_back(p);
    touched_[c] = 1;
    return c;
  }
  template <class F>
  bool any_in_block(float qx, float qy, F test) const {
    for (const std::size_t c : block(qx, qy))
      for (std::int32_t i = head_[c]; i >= 0; i = points_[std::size_t(i)].next)
        if (test(points_[std::size_t(i)])) return true;
    return false;
  }
  // Walks the links rather than the points, so removing the head needs no special case. The points
  // stay in points_ but are no longer reachable, and a second call for the same cell finds
  // nothing.
  void unlink(std::size_t cell, std::int32_t id) {
    std::int32_t* link = &head_[cell];
    while (*link >= 0) {
      Point& p = points_[std::size_t(*link)];
      if (p.id == id)
        *link = p.next;
      else
        link = &p.next;
    }
  }

 private:
  float inv_;
  std::int64_t gw_, gh_;
  std::vector<std::int32_t> head_;
  std::vector<std::uint8_t> touched_;
  std::vector<Point> points_;
};

// Adapts the optional-returning field walker to the virtual interface; x and y are left unchanged
// when the walk ends.
template <class Kind>
class KindWalker final : public CellWalker {
 public:
  KindWalker(const Kind& f, std::uint32_t w, std::uint32_t h) : walker_(f, w, h) {}
  bool reset(std::uint32_t x, std::uint32_t y, float direction) override { return walker_.reset(x, y, direction); }
  bool next(std::int32_t& x, std::int32_t& y) override {
    const auto c = walker_.next();
    if (!c) return false;
    x = c->x;
    y = c->y;
    return true;
  }

 private:
  FieldWalker<Kind> walker_;
};

}  // namespace

PixelPathSet trace_field_streamlines(CellWalker& walker, std::uint32_t width, std::uint32_t height,
                                     const StreamlinePartitionOptions& options) {
  const std::size_t n = std::size_t(width) * height;
  if (n == 0) return {};
  // The comparison also turns NaN into 1.
  const float d = options.separation >= 1 ? options.separation : 1.0f;
  // A line always lies close to its own latest points, so those within window steps are ignored.
  // With d = 4 another line stops it at under 2 pixels, its own points only when more than 12
  // steps away.
  const float test2 = (d / 2) * (d / 2), window = 3 * d;
  const auto min_length = std::size_t(std::ceil(2 * d));
  Grid grid(d, width, height);
  std::vector<std::uint8_t> visited(n, 0);
  std::deque<PathPoint> queue;
  std::vector<std::vector<PathPoint>> accepted;
  const SeedOrder order(n);
  std::uint64_t counter = 0;

  // Queued seeds come first, so lines grow beside existing ones before the scan opens a new area.
  // The counter only moves forward, and a pixel skipped for a touched block can be dropped for
  // good since touched cells are never cleared.
  const auto next_seed = [&]() -> std::optional<PathPoint> {
    while (!queue.empty()) {
      const PathPoint s = queue.front();
      queue.pop_front();
      if (visited[std::size_t(s.y) * width + s.x] || grid.block_touched(float(s.x) + 0.5f, float(s.y) + 0.5f)) continue;
      return s;
    }
    while (counter < order.span) {
      const auto i = order.pixel(counter++);
      if (!i || visited[*i]) continue;
      const PathPoint s{std::uint32_t(*i % width), std::uint32_t(*i / width)};
      if (!grid.block_touched(float(s.x) + 0.5f, float(s.y) + 0.5f)) return s;
      visited[*i] = 1;
    }
    return std::nullopt;
  };

  std::vector<PathPoint> lists[2];
  std::vector<std::size_t> cells;
  while (const auto seed = next_seed()) {
    // A rejected line leaves this number to the next seed, so its points must be unlinked first or
    // the new line would take them for its own.
    const auto k = std::int32_t(accepted.size());
    cells.assign(1, grid.insert({float(seed->x) + 0.5f, float(seed->y) + 0.5f, k, 0, -1}));
    for (int side = 0; side < 2; ++side) {
      const float direction = side == 0 ? 1.0f : -1.0f;
      auto& list = lists[side];
      list.clear();
      if (!walker.reset(seed->x, seed->y, direction)) continue;
      std::int32_t cx, cy;
      // The seed is arc 0, so steps begin at 1.
      for (std::size_t steps = 1; walker.next(cx, cy); ++steps) {
        const float qx = float(cx) + 0.5f, qy = float(cy) + 0.5f, arc = direction * float(steps);
        // Tested on even steps only; the walk stops before the offending cell is stored.
        if (steps % 2 == 0 && grid.any_in_block(qx, qy, [&](const Point& p) {
              const float dx = p.x - qx, dy = p.y - qy;
              return dx * dx + dy * dy < test2 && (p.id != k || std::abs(p.arc - arc) > window);
            }))
          break;
        cells.push_back(grid.insert({qx, qy, k, arc, -1}));
        list.push_back({std::uint32_t(cx), std::uint32_t(cy)});
      }
    }
    // Dropped lines mark their seed as visited so that neither seed source offers it again.
    if (lists[0].size() + lists[1].size() + 1 < min_length) {
      for (const std::size_t c : cells) grid.unlink(c, k);
      visited[std::size_t(seed->y) * width + seed->x] = 1;
      continue;
    }
    // The backward half is reversed, so the line runs from its far backward end through the seed
    // to the forward end.
    std::vector<PathPoint> line(lists[1].rbegin(), lists[1].rend());
    line.push_back(*seed);
    line.insert(line.end(), lists[0].begin(), lists[0].end());
    for (std::size_t i = 0; i < line.size(); i += min_length) {
      // The tangent spans up to two cells either side, clamped at the ends, which smooths out
      // single-cell steps.
      const PathPoint a = line[i - std::min<std::size_t>(i, 2)], b = line[std::min(i + 2, line.size() - 1)];
      const float tx = float(b.x) - float(a.x), ty = float(b.y) - float(a.y);
      const float len = std::sqrt(tx * tx + ty * ty);
      if (!(len >= 0.001f)) continue;
      const float nx = -ty / len, ny = tx / len;
      const float cx = float(line[i].x) + 0.5f, cy = float(line[i].y) + 0.5f;
      for (const float sign : {1.0f, -1.0f}) {
        const float px = cx + sign * d * nx, py = cy + sign * d * ny;
        // Checking for negatives first keeps the unsigned casts defined.
        if (px >= 0 && py >= 0 && std::trunc(px) < float(width) && std::trunc(py) < float(height))
          queue.push_back({std::uint32_t(px), std::uint32_t(py)});
      }
    }
    accepted.push_back(std::move(line));
  }

  PixelPathSet set = PixelPathSet::with_room_for(n);
  if (accepted.empty()) {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        set.points.push_back({x, y});
        set.end_path();
      }
    return set;
  }

  // Nearest streamline by a two-pass chamfer distance transform.
  std::vector<float> dist(n, std::numeric_limits<float>::infinity()), pos(n, 0);
  std::vector<std::int32_t> owner(n, -1);
  for (std::size_t k = 0; k < accepted.size(); ++k)
    for (std::size_t j = 0; j < accepted[k].size(); ++j) {
      const std::size_t i = std::size_t(accepted[k][j].y) * width + accepted[k][j].x;
      // Where lines share a cell, the earliest accepted line keeps it.
      if (owner[i] >= 0) continue;
      owner[i] = std::int32_t(k);
      pos[i] = float(j);
      dist[i] = 0;
    }
  const auto relax = [&](std::size_t i, std::size_t from, float weight) {
    // The strict comparison keeps the current owner on ties. Owner and position travel together,
    // so a pixel sorts where its nearest line cell does.
    if (dist[from] + weight < dist[i]) {
      dist[i] = dist[from] + weight;
      owner[i] = owner[from];
      pos[i] = pos[from];
    }
  };
  constexpr float kDiagonal = 1.4142135f;
  // Updates in place: this pass reads the left and upper neighbours, already final for it, and the
  // next pass mirrors it from the opposite corner. Changing either scan order would stop distances
  // from spreading.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      if (x > 0) relax(i, i - 1, 1);
      if (y == 0) continue;
      relax(i, i - width, 1);
      if (x > 0) relax(i, i - width - 1, kDiagonal);
      if (x + 1 < width) relax(i, i - width + 1, kDiagonal);
    }
  for (std::uint32_t y = height; y-- > 0;)
    for (std::uint32_t x = width; x-- > 0;) {
      const std::size_t i = std::size_t(y) * width + x;
      if (x + 1 < width) relax(i, i + 1, 1);
      if (y + 1 == height) continue;
      relax(i, i + width, 1);
      if (x + 1 < width) relax(i, i + width + 1, kDiagonal);
      if (x > 0) relax(i, i + width - 1, kDiagonal);
    }
  const float reach = 1.5f * d;

  std::vector<std::uint32_t> segment(n, 0), first_bucket(accepted.size() + 1, 0), counts(accepted.size(), 1);
  const bool segmenting = options.segmenting != 0 && options.segment_length >= 1;
  if (segmenting) {
    const float ls = options.segment_length;
    std::vector<float> phase(accepted.size());
    for (std::size_t k = 0; k < accepted.size(); ++k)
      phase[k] = float(double(lowbias32(std::uint32_t(k) * 0x9E3779B9u + 0xEFA28CA3u)) / 4294967296.0);
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!(dist[i] <= reach)) continue;
      const auto k = std::size_t(owner[i]);
      // The phase shifts the cuts so that neighbouring lines are not all cut at the same position.
      // With length 10 and phase 0.25, positions 0 to 7 are segment 0 and 8 to 17 segment 1.
      segment[i] = std::uint32_t(std::floor((ls * phase[k] + pos[i]) / ls));
      counts[k] = std::max(counts[k], segment[i] + 1);
    }
  }
  // Running sum of bucket counts: 3, 1, 2 gives starts 0, 3, 4 and a total of 6. A line that owns
  // no pixels still takes one bucket.
  for (std::size_t k = 0; k < accepted.size(); ++k) first_bucket[k + 1] = first_bucket[k] + std::max(counts[k], 1u);
  std::vector<std::vector<std::size_t>> buckets(first_bucket.back());
  std::vector<std::size_t> leftovers;
  for (std::size_t i = 0; i < n; ++i) {
    if (dist[i] <= reach)
      buckets[first_bucket[std::size_t(owner[i])] + segment[i]].push_back(i);
    else
      leftovers.push_back(i);
  }
  // Each task sorts only its own buckets and just reads pos and dist, so no locking is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b < r.end(); ++b)
      std::sort(buckets[b].begin(), buckets[b].end(), [&](std::size_t l, std::size_t m) {
        if (pos[l] != pos[m]) return pos[l] < pos[m];
        if (dist[l] != dist[m]) return dist[l] < dist[m];
        // The index settles remaining ties, which makes the result independent of the sort's
        // internals.
        return l < m;
      });
  });
  const auto point = [&](std::size_t i) { return PathPoint{std::uint32_t(i % width), std::uint32_t(i / width)}; };
  for (const auto& bucket : buckets) {
    for (const std::size_t i : bucket) set.points.push_back(point(i));
    set.end_path();
  }
  for (const std::size_t i : leftovers) {
    set.points.push_back(point(i));
    set.end_path();
  }
  return set;
}

PixelPathSet trace_field_streamlines(const VectorField& field, std::uint32_t width, std::uint32_t height,
                                     const StreamlinePartitionOptions& options) {
  return std::visit(
      [&](const auto& kind) {
        // decay_t strips the const reference so that the walker is built for the plain field type.
        KindWalker<std::decay_t<decltype(kind)>> walker(kind, width, height);
        return trace_field_streamlines(walker, width, height, options);
      },
      static_cast<const VectorField::variant&>(field));
}

}  // namespace qv::effects::pixel_paths
