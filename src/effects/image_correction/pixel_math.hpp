// The pixel functions every image correction stage shares: the byte conversion, Rec.709
// luminance, the hue angle and the HSL model. All single precision, as the stages are.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qv::effects::correction {

using Rgb = std::array<float, 3>;

// Halves away from zero, held to 0..255; NaN gives 0.
inline std::uint8_t to_byte(float x) {
  if (std::isnan(x)) return 0;
  return std::uint8_t(std::clamp(std::round(x), 0.0f, 255.0f));
}

inline float lum709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Degrees in [0, 360); a tie with red counts as red, then green.
inline float hue_angle(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  if (d < 0.000001f) return 0;
  float h;
  if (mx == r)
    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  else if (mx == g)
    h = (b - r) / d + 2.0f;
  else
    h = (r - g) / d + 4.0f;
  return 60.0f * h;
}

struct Hsl {
  float h = 0, s = 0, l = 0;
};

// Channels 0..1.
inline Hsl rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) * 0.5f, d = mx - mn;
  if (d < 0.000001f) return {0, 0, l};
  const float s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
  return {hue_angle(r, g, b), s, l};
}

inline float hue_to_rgb(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
  return p;
}

// Channels 0..1.
inline Rgb hsl_to_rgb(Hsl c) {
  if (std::abs(c.s) < 0.000001f) return {c.l, c.l, c.l};
  const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  const float p = 2 * c.l - q;
  const float hn = c.h / 360.0f;
  return {hue_to_rgb(p, q, hn + 1.0f / 3.0f), hue_to_rgb(p, q, hn), hue_to_rgb(p, q, hn - 1.0f / 3.0f)};
}

// Closeness of a hue to a band centre: 1 at the centre, 0 from 60 degrees away.
inline float hue_band_weight(float h, float centre) {
  float d = std::abs(h - centre);
  if (d > 180) d = 360 - d;
  return std::max(1 - d / 60, 0.0f);
}

inline constexpr float kHueBandCentres[6] = {0, 60, 120, 180, 240, 300};

}  // namespace qv::effects::correction
