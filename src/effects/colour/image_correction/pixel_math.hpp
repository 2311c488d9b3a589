// The pixel functions every image correction stage shares: the byte conversion, Rec.709
// luminance, the hue angle and the HSL model. All single precision, as the stages are.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "utils/float_lanes.hpp"

namespace qv::effects::correction {

using Rgb = std::array<float, 3>;

// Halves away from zero, held to 0..255; NaN gives 0.
inline std::uint8_t to_byte(float x) {
  if (std::isnan(x)) return 0;
  return std::uint8_t(std::clamp(std::round(x), 0.0f, 255.0f));
}

inline float lum709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The hue and HSL functions below are written once for one pixel (`float`) and for a lane set of
// pixels (`lanes::Lanes<N>`): each branch is a `pick` between its sides, the same operations on
// the same values, so every lane gives the scalar function's float bit for bit.
using lanes::clamp_of;
using lanes::max_of;
using lanes::min_of;
using lanes::pick;

// Degrees in [0, 360); a tie with red counts as red, then green.
template <class T>
T hue_angle(T r, T g, T b) {
  static_assert(!std::is_integral_v<T>, "bytes go in as floats: hue_angle<float>");
  const T mx = max_of(max_of(r, g), b), mn = min_of(min_of(r, g), b), d = mx - mn;
  const T num = pick(mx == r, g - b, pick(mx == g, b - r, r - g));
  const T off = pick(mx == r, pick(g < b, T(6.0f), T(0.0f)), pick(mx == g, T(2.0f), T(4.0f)));
  return pick(d < T(0.000001f), T(0.0f), 60.0f * (num / d + off));
}

template <class T>
struct HslOf {
  T h = 0, s = 0, l = 0;
};
using Hsl = HslOf<float>;

// Channels 0..1.
template <class T>
HslOf<T> rgb_to_hsl(T r, T g, T b) {
  static_assert(!std::is_integral_v<T>, "bytes go in as floats");
  const T mx = max_of(max_of(r, g), b), mn = min_of(min_of(r, g), b);
  const T l = (mx + mn) * 0.5f, d = mx - mn;
  const auto grey = d < T(0.000001f);
  const T s = d / pick(l > T(0.5f), T(2.0f) - mx - mn, mx + mn);
  return {hue_angle(r, g, b), pick(grey, T(0.0f), s), l};
}

template <class T>
T hue_to_rgb(T p, T q, T t) {
  t = pick(t < T(0.0f), t + 1, t);
  t = pick(t > T(1.0f), t - 1, t);
  return pick(t < T(1.0f / 6.0f), p + (q - p) * 6.0f * t,
              pick(t < T(0.5f), q, pick(t < T(2.0f / 3.0f), p + (q - p) * (2.0f / 3.0f - t) * 6.0f, p)));
}

// Channels 0..1.
template <class T>
std::array<T, 3> hsl_to_rgb(HslOf<T> c) {
  const T q = pick(c.l < T(0.5f), c.l * (1 + c.s), c.l + c.s - c.l * c.s);
  const T p = 2 * c.l - q;
  const T hn = c.h / 360.0f;
  const auto grey = lanes::abs_of(c.s) < T(0.000001f);
  return {pick(grey, c.l, hue_to_rgb(p, q, hn + 1.0f / 3.0f)), pick(grey, c.l, hue_to_rgb(p, q, hn)),
          pick(grey, c.l, hue_to_rgb(p, q, hn - 1.0f / 3.0f))};
}

// `to_byte` of a lane set, as a whole-number value: NaN lanes give 0.
inline float byte_value(float x) { return to_byte(x); }
template <int N>
lanes::Lanes<N> byte_value(lanes::Lanes<N> x) {
  using L = lanes::Lanes<N>;
  return clamp_of(lanes::round_of(clamp_of(x, L(0.0f), L(255.0f))), L(0.0f), L(255.0f));
}

// Closeness of a hue to a band centre: 1 at the centre, 0 from 60 degrees away.
inline float hue_band_weight(float h, float centre) {
  float d = std::abs(h - centre);
  if (d > 180) d = 360 - d;
  return std::max(1 - d / 60, 0.0f);
}

inline constexpr float kHueBandCentres[6] = {0, 60, 120, 180, 240, 300};

}  // namespace qv::effects::correction
