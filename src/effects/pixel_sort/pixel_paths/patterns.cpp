/*
 * Each builder projects a pixel onto two numbers, a bin index across the pattern and a float key
 * along it, and collects the results in one vector per bin. The filled bins then go to
 * bins_to_paths, which makes the paths. Linear, blast, radial and circular work out their bin
 * count from the image geometry before visiting pixels. Zigzag, wave and curve go through banded,
 * which has to see the band numbers first. A zero width or height returns early, because the bin
 * counts and ranges assume at least one pixel.
 */
#include "effects/pixel_sort/pixel_paths/patterns.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/pixel_sort/pixel_paths/bins.hpp"

namespace qv::effects::pixel_paths {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2 * kPi;

using Bins = std::vector<std::vector<BinEntry<float>>>;

template <class F>
void each_pixel(std::uint32_t width, std::uint32_t height, F f) {
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) f(std::int32_t(x), std::int32_t(y));
}

std::array<std::array<float, 2>, 4> corners(std::uint32_t width, std::uint32_t height) {
  const float r = float(width) - 1, b = float(height) - 1;
  return {{{0, 0}, {r, 0}, {0, b}, {r, b}}};
}

// Wraps into one turn: -0.25 becomes 0.75. A tiny negative input can round up to exactly 1, so
// callers that turn the result into an index still have to cap it.
float frac(float z) {
  const float f = z - std::trunc(z);
  return f < 0 ? f + 1 : f;
}

// The limits are tested as doubles before the cast, since converting an out-of-range value to an
// integer is undefined. The negated test also sends NaN to bin 0.
std::int64_t clamp_bin(double bin, std::int64_t n) {
  if (!(bin > 0)) return 0;
  return bin >= double(n - 1) ? n - 1 : std::int64_t(bin);
}

// Bins numbered by an integer band b, from the smallest b met to the largest.
GeneratedPaths banded(std::uint32_t width, std::uint32_t height, auto band_and_key) {
  std::vector<std::int64_t> band(std::size_t(width) * height);
  std::vector<float> key(band.size());
  // The range starts inverted, so at least one pixel must be visited before hi - lo means
  // anything; callers return early for empty images.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = std::size_t(y) * width + std::size_t(x);
    const auto [b, k] = band_and_key(float(x), float(y));
    band[i] = b;
    key[i] = k;
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  });
  // Bands may be negative, so lo is subtracted on filling: bands -3 to 4 give 8 bins, with band -3
  // in bin 0.
  Bins bins(static_cast<std::size_t>(hi - lo + 1));
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = std::size_t(y) * width + std::size_t(x);
    bins[std::size_t(band[i] - lo)].push_back({key[i], x, y});
  });
  return bins_to_paths(bins);
}

// A band number from a float, saturating where the float no longer fits.
std::int64_t band_of(float value) {
  // NaN fails each of these comparisons and ends as band 0.
  if (!(std::abs(value) < 1e15f)) return value > 0 ? std::int64_t(1e15) : value < 0 ? -std::int64_t(1e15) : 0;
  return std::int64_t(std::round(value));
}

GeneratedPaths zigzag_or_wave(const WavePattern& p, std::uint32_t width, std::uint32_t height, bool zigzag) {
  if (width == 0 || height == 0) return {};
  // The lower limits of 1 keep both divisors below away from zero.
  const float l = std::max(std::abs(p.wavelength), 1.0f), s = std::max(p.spacing, 1.0f);
  const float c = std::cos(p.angle), sn = std::sin(p.angle);
  return banded(width, height, [&](float x, float y) {
    const float u = x * c + y * sn, v = y * c - x * sn;
    // u / l is taken as radians, so one period spans 2 pi times l pixels: a wavelength of 10
    // repeats about every 63.
    const float wave = std::sin((u + p.phase) / l);
    // asin undoes the sine only within a quarter turn, which folds it into straight ramps between
    // -pi/2 and pi/2. Zigzag peaks therefore reach about 1.57 times the amplitude, wave peaks
    // exactly the amplitude.
    const float f = zigzag ? std::asin(wave) : wave;
    // Subtracting the wave from v gives all pixels along one displaced curve the same band, while
    // u orders them along it.
    return std::pair{band_of((v - p.amplitude * f) / s), u};
  });
}

}  // namespace

GeneratedPaths build_linear_paths(const LinearPattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const float c = std::cos(p.angle), s = std::sin(p.angle);
  float vmin = std::numeric_limits<float>::infinity(), vmax = -vmin;
  // v is linear in x and y, so its extremes over the image lie at corners.
  for (const auto& [x, y] : corners(width, height)) {
    vmin = std::min(vmin, y * c - x * s);
    vmax = std::max(vmax, y * c - x * s);
  }
  // Leaves spare bins at both ends for rounding. With angle 0 and height 4, v runs from 0 to 3,
  // base is -1 and n is 6, so the rows land in bins 1 to 4.
  const double base = double(std::floor(vmin)) - 1;
  const auto n = std::int64_t(std::max(double(std::ceil(vmax)) - double(std::floor(vmin)) + 3, 1.0));
  Bins bins(static_cast<std::size_t>(n));
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const float u = float(x) * c + float(y) * s, v = float(y) * c - float(x) * s;
    bins[std::size_t(clamp_bin(double(std::round(v)) - base, n))].push_back({u, x, y});
  });
  return bins_to_paths(bins);
}

GeneratedPaths build_blast_paths(const BlastPattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const float w = float(width), h = float(height);
  const float ox = std::clamp(p.origin_x, 0.0f, 1.0f) * w, oy = std::clamp(p.origin_y, 0.0f, 1.0f) * h;
  float dx = w / 2 - ox, dy = h / 2 - oy;
  const float len = std::sqrt(dx * dx + dy * dy);
  // An origin at the image centre has no direction towards it, so the blast then points along +x.
  if (!(len >= 0.001f)) {
    dx = 1;
    dy = 0;
  } else {
    dx /= len;
    dy /= len;
  }
  float m = std::numeric_limits<float>::infinity();
  for (const auto& [x, y] : corners(width, height)) m = std::min(m, (x - ox) * dx + (y - oy) * dy);
  // Moves the apex back until each corner, and so each pixel, lies at least 0.5 in front of it
  // along the direction. The square root of a below relies on that.
  const float back = std::max(-m, 0.0f) + 0.5f;
  const float qx = ox - back * dx, qy = oy - back * dy;
  float a_max = 0, p_max = 0;
  for (const auto& [x, y] : corners(width, height)) {
    a_max = std::max(a_max, (x - qx) * dx + (y - qy) * dy);
    p_max = std::max(p_max, std::abs((y - qy) * dx - (x - qx) * dy));
  }
  // A bin is a curve where e grows with the square root of a. Neighbouring curves are sqrt(a) / g
  // apart, which this choice of g keeps at one pixel or less even at a_max.
  const float g = std::max(std::sqrt(std::max(a_max, 1.0f)), 8.0f);
  // sqrt(0.5) is the smallest divisor a pixel can meet, so r bounds the rounded index on either
  // side. With r = 10 there are 25 bins and the axis falls in bin 12.
  const auto r = std::int64_t(std::ceil(g * p_max / 0.70710677f));
  const std::int64_t n = std::max<std::int64_t>(2 * r + 5, 1);
  Bins bins(static_cast<std::size_t>(n));
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const float px = float(x) - qx, py = float(y) - qy;
    const float a = px * dx + py * dy, e = py * dx - px * dy;
    const float key = std::max(a, 0.001f);
    bins[std::size_t(clamp_bin(double(std::round(g * e / std::sqrt(key))) + double(r + 2), n))].push_back({key, x, y});
  });
  return bins_to_paths(bins);
}

GeneratedPaths build_radial_paths(const RadialPattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const float w = float(width), h = float(height);
  const float cx = p.centre_x * w, cy = p.centre_y * h;
  // Rays are counted so that they lie about one pixel apart at the nearest edge. A centred 200 by
  // 100 image has inner 50 and 315 rays. A centre outside the image falls back to a radius of 1.
  const float inner = std::max(std::min({cx, w - cx, cy, h - cy}), 1.0f);
  const auto n = std::int64_t(std::max(std::ceil(inner * kTau), 64.0f));
  const float nf = float(n);
  const float j = std::clamp(p.jitter, 0.0f, 1.0f);
  Bins bins(static_cast<std::size_t>(n));
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const float px = float(x) + 0.5f - cx, py = float(y) + 0.5f - cy;
    // The half-bin shift puts the angles -pi and pi in the middle of bin 0, so the atan2 seam does
    // not split a ray.
    float a = frac(0.5f / nf + (std::atan2(py, px) + kPi) / kTau);
    if (j > 0) {
      // Hashing the coordinates gives a pixel the same shift on each run, at most j bins either
      // way.
      std::uint32_t hv = (std::uint32_t(y) * 19349663u) ^ (std::uint32_t(x) * 73856093u);
      hv ^= hv >> 13;
      hv *= 1274126177u;
      const float q = float(double(hv) / 4294967296.0);
      a = frac(a + j * (2 * q - 1) / nf);
    }
    const auto bin = std::min<std::int64_t>(std::int64_t(a * nf), n - 1);
    bins[std::size_t(bin)].push_back({std::sqrt(px * px + py * py), x, y});
  });
  return bins_to_paths(bins);
}

GeneratedPaths build_circular_paths(const CircularPattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const float w = float(width), h = float(height);
  const float cx = p.centre_x * w, cy = p.centre_y * h;
  const float fx = std::max(cx, w - cx), fy = std::max(cy, h - cy);
  // Distance to the farthest corner; a centred 200 by 100 image gives 112, hence bins 0 to 113.
  const auto rings = std::int64_t(std::round(std::sqrt(fx * fx + fy * fy)));
  const float start = cyclic_key(p.start_angle, 0, kTau);
  Bins bins(static_cast<std::size_t>(rings + 2));
  each_pixel(width, height, [&](std::int32_t x, std::int32_t y) {
    const float px = float(x) + 0.5f - cx, py = float(y) + 0.5f - cy;
    const auto ring = std::min<std::int64_t>(std::int64_t(std::round(std::sqrt(px * px + py * py))), rings + 1);
    bins[std::size_t(ring)].push_back({cyclic_key(std::atan2(py, px), start, kTau), x, y});
  });
  const float j = std::clamp(p.jitter, 0.0f, 1.0f);
  std::vector<float> phase(bins.size());
  for (std::size_t i = 0; i < bins.size(); ++i) phase[i] = cyclic_phase(i, j, kTau);
  // The stored key stays the same for all rings; the ring's own phase is applied to both sides
  // when comparing, so the phase decides where a ring's order begins.
  return bins_to_paths(bins, [&](std::size_t b, float l, float m) {
    return cyclic_key(l, phase[b], kTau) < cyclic_key(m, phase[b], kTau);
  });
}

GeneratedPaths build_zigzag_paths(const WavePattern& p, std::uint32_t width, std::uint32_t height) {
  return zigzag_or_wave(p, width, height, true);
}

GeneratedPaths build_wave_paths(const WavePattern& p, std::uint32_t width, std::uint32_t height) {
  return zigzag_or_wave(p, width, height, false);
}

GeneratedPaths build_curve_paths(const CurvePattern& p, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const float c = std::cos(p.angle), s = std::sin(p.angle);
  // Half the image's extent along the direction; mid is the centre's u. The bow is a half ellipse
  // over that extent. With angle 0, width 200 and bend 0.5 it is 50 at the middle, 40 at 60 pixels
  // from it and 0 at the ends.
  const float t = (std::abs(c) * float(width) + std::abs(s) * float(height)) / 2;
  const float mid = (c * (float(width) - 1) + s * (float(height) - 1)) / 2;
  const float spacing = std::max(p.spacing, 1.0f);
  return banded(width, height, [&](float x, float y) {
    const float u = x * c + y * s, v = y * c - x * s;
    const float q = t * t - (u - mid) * (u - mid);
    const float bow = q > 0 ? p.bend * std::sqrt(q) : 0.0f;
    return std::pair{band_of((v - bow) / spacing), u};
  });
}

}  // namespace qv::effects::pixel_paths
