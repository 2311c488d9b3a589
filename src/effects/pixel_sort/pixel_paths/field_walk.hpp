// Walking a vector field: fourth-order Runge-Kutta steps of half a pixel turned into chains of
// 8-connected pixel cells. The cell walker feeds the evenly spaced streamlines; the claiming
// walk cuts the whole image into streamlines (each pixel taken once); the probe walk reads the
// taken pixels without taking any, so probes can run in parallel.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"
#include "effects/pixel_sort/pixel_paths/vector_field.hpp"

namespace qv::effects::pixel_paths {

inline constexpr float kRk4Step = 0.5f;

// None at a stagnation point (the first slope below 1e-6 squared); the later slopes are used as
// they come, even when zero.
template <class Kind>
std::optional<Vec2> rk4_step(const Kind& f, std::uint32_t w, std::uint32_t h, Vec2 p, float step) {
  const Vec2 k1 = sample_kind(f, w, h, p.x, p.y);
  if (k1.x * k1.x + k1.y * k1.y < 1e-6f) return std::nullopt;
  const float half = step / 2;
  const Vec2 k2 = sample_kind(f, w, h, p.x + half * k1.x, p.y + half * k1.y);
  const Vec2 k3 = sample_kind(f, w, h, p.x + half * k2.x, p.y + half * k2.y);
  const Vec2 k4 = sample_kind(f, w, h, p.x + step * k3.x, p.y + step * k3.y);
  return Vec2{p.x + step * (k1.x + 2 * k2.x + 2 * k3.x + k4.x) / 6,
              p.y + step * (k1.y + 2 * k2.y + 2 * k3.y + k4.y) / 6};
}

struct Cell {
  std::int32_t x = 0, y = 0;
  bool operator==(const Cell&) const = default;
};

// Delivers, without gaps, the cells after the seed crossed by one direction of the streamline;
// ends at a stagnation point, at the image edge or after 4 (W + H) steps. The seed itself is
// never delivered.
template <class Kind>
class FieldWalker {
 public:
  FieldWalker(const Kind& field, std::uint32_t width, std::uint32_t height) : f_(field), w_(width), h_(height) {}

  bool reset(std::uint32_t x, std::uint32_t y, float direction) {
    pos_ = {float(x) + 0.5f, float(y) + 0.5f};
    dir_ = direction;
    last_ = {std::int32_t(x), std::int32_t(y)};
    pending_.clear();
    left_ = false;
    budget_ = 4 * (std::uint64_t(w_) + h_);
    const Vec2 v = sample_kind(f_, w_, h_, pos_.x, pos_.y);
    return v.x * v.x + v.y * v.y >= 1e-6f;
  }

  std::optional<Cell> next() {
    if (auto c = pop()) return c;
    if (left_) return std::nullopt;
    for (;;) {
      if (budget_ == 0) return std::nullopt;
      --budget_;
      const auto step = rk4_step(f_, w_, h_, pos_, dir_ * kRk4Step);
      if (!step) return std::nullopt;
      pos_ = *step;
      const Cell cell{std::int32_t(std::floor(pos_.x)), std::int32_t(std::floor(pos_.y))};
      if (cell == last_) continue;
      rasterise(cell);
      last_ = cell;
      if (auto c = pop()) return c;
      if (left_) return std::nullopt;
    }
  }

 private:
  std::optional<Cell> pop() {
    if (pending_.empty()) return std::nullopt;
    const Cell c = pending_.front();
    pending_.pop_front();
    return c;
  }
  void rasterise(Cell to) {
    std::int32_t x = last_.x, y = last_.y;
    const std::int32_t dx = std::abs(to.x - x), dy = std::abs(to.y - y);
    const std::int32_t sx = to.x > x ? 1 : -1, sy = to.y > y ? 1 : -1;
    std::int32_t e = dx - dy;
    while (x != to.x || y != to.y) {
      const std::int32_t e2 = 2 * e;
      if (e2 >= -dy) e -= dy, x += sx;
      if (e2 <= dx) e += dx, y += sy;
      if (x < 0 || y < 0 || std::uint32_t(x) >= w_ || std::uint32_t(y) >= h_) {
        left_ = true;
        return;
      }
      pending_.push_back({x, y});
    }
  }

  const Kind& f_;
  std::uint32_t w_, h_;
  Vec2 pos_;
  float dir_ = 1;
  Cell last_;
  std::uint64_t budget_ = 0;
  std::deque<Cell> pending_;
  bool left_ = false;
};

// Seeds in row-major order; each untaken seed grows backward and forward, taking pixels until a
// walk leaves the image, meets a taken pixel, stagnates or spends min(4 max(W, H), limit) steps.
// A cancelled render returns the paths built so far.
PixelPathSet build_pixel_sort_mode_paths(const VectorField& field, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t step_limit);

// One probe of one direction: appends the pixels not yet taken (skipping taken ones) until the
// walk stagnates, leaves the image, closes on its start pixel, spends its budget or makes 32
// moves in a row that added nothing. A probe may append a pixel twice.
void probe_field_streamline(const VectorField& field, std::uint32_t width, std::uint32_t height,
                            std::span<const std::atomic<std::uint8_t>> taken, std::uint64_t budget, PathPoint seed,
                            float direction, std::vector<PathPoint>& out);

// Traces one streamline from every uncovered pixel in bit-reversed seed order, in parallel
// batches of 256 seeds, each pixel going to the earliest seed that reaches it.
PixelPathSet trace_exclusive_field_paths(const VectorField& field, std::uint32_t width, std::uint32_t height);

// The pixel of bit-reversed seed counter c, or none past the image.
struct SeedOrder {
  explicit SeedOrder(std::size_t pixel_count);
  std::uint64_t span = 1;  // the smallest power of two >= the pixel count
  std::optional<std::size_t> pixel(std::uint64_t counter) const;

 private:
  std::size_t count_;
  unsigned shift_;
};

}  // namespace qv::effects::pixel_paths
