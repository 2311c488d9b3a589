// Taps of a backward warp in double precision: a source point resolved against the picture's
// edges by whole pixels, then fetched nearest or mixed bilinearly. Translate's rows use them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace qv::effects {

using Rgba8 = std::array<std::uint8_t, 4>;

enum class WarpEdge : std::uint8_t { Transparent, Clamp, Mirror, Tile };

struct WarpSource {
  const std::uint8_t* pixels;  // straight RGBA8, width x height
  std::uint32_t width, height;
};

// The remainder of c by a positive n, never negative.
inline std::int64_t euclid_mod(std::int64_t c, std::int64_t n) {
  const std::int64_t r = c % n;
  return r < 0 ? r + n : r;
}

// A whole coordinate against a side of n pixels; none where the transparent edge leaves it out.
inline std::optional<std::int64_t> resolve_edge(std::int64_t c, std::int64_t n, WarpEdge edge) {
  if (c >= 0 && c < n) return c;
  switch (edge) {
    case WarpEdge::Clamp:
      return std::clamp<std::int64_t>(c, 0, n - 1);
    case WarpEdge::Mirror: {
      const std::int64_t r = euclid_mod(c, std::max<std::int64_t>(2 * n, 1));
      return r >= n ? std::clamp<std::int64_t>(2 * n - 1 - r, 0, n - 1) : r;
    }
    case WarpEdge::Tile:
      return euclid_mod(c, n);
    default:
      return std::nullopt;
  }
}

// A source coordinate as a whole number that the edge rules can take: far outside any picture
// (2^52) stays far outside, and nothing reaches a conversion it would overflow.
inline std::int64_t whole_coordinate(double v) { return std::int64_t(std::clamp(v, -4.5e15, 4.5e15)); }

inline std::array<double, 4> tap(const WarpSource& s, std::int64_t x, std::int64_t y, WarpEdge edge) {
  const auto rx = resolve_edge(x, s.width, edge), ry = resolve_edge(y, s.height, edge);
  if (!rx || !ry) return {0, 0, 0, 0};
  const std::uint8_t* p = s.pixels + (std::size_t(*ry) * s.width + std::size_t(*rx)) * 4;
  return {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
}

// The pixel nearest (sx, sy), halves away from zero; a point that is no number has no source.
inline Rgba8 sample_nearest(const WarpSource& s, double sx, double sy, WarpEdge edge) {
  if (!std::isfinite(sx) || !std::isfinite(sy)) return {0, 0, 0, 0};
  const auto rx = resolve_edge(whole_coordinate(std::round(sx)), s.width, edge);
  const auto ry = resolve_edge(whole_coordinate(std::round(sy)), s.height, edge);
  if (!rx || !ry) return {0, 0, 0, 0};
  const std::uint8_t* p = s.pixels + (std::size_t(*ry) * s.width + std::size_t(*rx)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The four taps around (sx, sy), each through the edge rule, mixed in x then in y; straight
// alpha, so transparent taps pull colour and alpha alike towards 0.
inline Rgba8 sample_bilinear(const WarpSource& s, double sx, double sy, WarpEdge edge) {
  if (!std::isfinite(sx) || !std::isfinite(sy)) return {0, 0, 0, 0};
  const double fx = std::floor(std::clamp(sx, -4.5e15, 4.5e15)), fy = std::floor(std::clamp(sy, -4.5e15, 4.5e15));
  const double dx = sx - fx, dy = sy - fy;
  const std::int64_t x0 = std::int64_t(fx), y0 = std::int64_t(fy);
  Rgba8 out{};
  auto mix = [&](const auto& a, const auto& b, const auto& c, const auto& d) {
    for (int i = 0; i < 4; ++i) {
      const double top = a[i] + (b[i] - a[i]) * dx, bottom = c[i] + (d[i] - c[i]) * dx;
      out[i] = std::uint8_t(std::clamp(std::floor(top + (bottom - top) * dy + 0.5), 0.0, 255.0));
    }
  };
  // Most taps of a picture lie inside it: those are read directly, without the edge rules.
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < std::int64_t(s.width) && y0 + 1 < std::int64_t(s.height)) {
    const std::uint8_t* a = s.pixels + (std::size_t(y0) * s.width + std::size_t(x0)) * 4;
    const std::uint8_t* c = a + std::size_t(s.width) * 4;
    mix(a, a + 4, c, c + 4);
  } else {
    mix(tap(s, x0, y0, edge), tap(s, x0 + 1, y0, edge), tap(s, x0, y0 + 1, edge), tap(s, x0 + 1, y0 + 1, edge));
  }
  return out;
}

}  // namespace qv::effects
