#include "effects/gradient_lut.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "effects/hex_color.hpp"

namespace qv::effects {

namespace {

StopInterpolation interpolation_of(const std::optional<std::string>& text) {
  if (!text) return StopInterpolation::Smoothed;
  const std::string_view t = *text;
  if (t == "linear") return StopInterpolation::Linear;
  if (t == "smooth") return StopInterpolation::Smooth;
  if (t == "step") return StopInterpolation::Step;
  if (t == "easeIn" || t == "ease_in") return StopInterpolation::EaseIn;
  if (t == "easeOut" || t == "ease_out") return StopInterpolation::EaseOut;
  return StopInterpolation::Smoothed;
}

float segment_weight(StopInterpolation kind, float u, float smoothing) {
  switch (kind) {
    case StopInterpolation::Linear:
      return u;
    case StopInterpolation::Smooth:
      return u * u * (3 - 2 * u);
    case StopInterpolation::Step:
      return u < 1 ? 0.0f : 1.0f;
    case StopInterpolation::EaseIn:
      return u * u;
    case StopInterpolation::EaseOut:
      return u * (2 - u);
    case StopInterpolation::Smoothed:
      break;
  }
  // Each end colour holds over a plateau of half the unsmoothed share; linear between.
  const float h = std::clamp(1 - smoothing, 0.0f, 1.0f);
  if (h >= 1) return u < 0.5f ? 0.0f : 1.0f;
  const float d = h / 2;
  if (u <= d) return 0;
  if (u >= 1 - d) return 1;
  return (u - d) / (1 - h);
}

float fract_positive(float x) {
  const float f = x - std::trunc(x);
  return f < 0 ? f + 1 : f;
}

float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float srgb_encode(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

std::array<float, 3> srgb_to_oklab(float r, float g, float b) {
  r = srgb_decode(r), g = srgb_decode(g), b = srgb_decode(b);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

std::array<float, 3> oklab_to_srgb(float L, float a, float b) {
  const float l = std::pow(L + 0.3963377774f * a + 0.2158037573f * b, 3.0f);
  const float m = std::pow(L - 0.1055613458f * a - 0.0638541728f * b, 3.0f);
  const float s = std::pow(L - 0.0894841775f * a - 1.2914855480f * b, 3.0f);
  const float lin[3] = {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
                        -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
                        -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(srgb_encode(lin[i]), 0.0f, 1.0f);
  return out;
}

std::array<float, 3> rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2, d = mx - mn;
  if (d <= 0.000001f) return {0, 0, l};
  const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float sector;
  if (r == mx) {
    sector = std::fmod((g - b) / d, 6.0f);
    if (sector < 0) sector += 6;
  } else if (g == mx) {
    sector = 2 + (b - r) / d;
  } else {
    sector = 4 + (r - g) / d;
  }
  return {fract_positive(sector / 6), s, l};
}

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (s <= 0.000001f) return {l, l, l};
  const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  auto channel = [&](float x) {
    x = fract_positive(x);
    if (x < 1.0f / 6) return p + (q - p) * 6 * x;
    if (x < 0.5f) return q;
    if (x < 2.0f / 3) return p + (q - p) * (2.0f / 3 - x) * 6;
    return p;
  };
  return {channel(h + 1.0f / 3), channel(h), channel(h - 1.0f / 3)};
}

// The cache key: every float by its bits, so equal keys are equal bit for bit.
std::vector<std::uint32_t> lut_key(const std::vector<GradientStop>& stops, const GradientLutOptions& options) {
  std::vector<std::uint32_t> key;
  key.reserve(stops.size() * 6 + 5);
  for (const GradientStop& s : stops) {
    for (float f : {s.position, s.red, s.green, s.blue, s.alpha}) key.push_back(std::bit_cast<std::uint32_t>(f));
    key.push_back(std::uint32_t(s.interpolation));
  }
  for (float f : {options.smoothing, options.cycles, options.offset}) key.push_back(std::bit_cast<std::uint32_t>(f));
  key.push_back(std::uint32_t(options.color_space));
  key.push_back(std::uint32_t(options.loop_mode));
  return key;
}

}  // namespace

std::vector<GradientStop> normalize_color_stops(const std::vector<ColorStop>& stops) {
  if (stops.size() < 2) return {GradientStop{0, 0, 0, 0, 1}, GradientStop{1, 1, 1, 1, 1}};
  std::vector<GradientStop> out;
  out.reserve(stops.size());
  for (const ColorStop& s : stops) {
    const auto c = parse_hex_color_rgba_or_black(s.color);
    out.push_back({std::clamp(s.position, 0.0f, 1.0f), c[0], c[1], c[2],
                   s.alpha ? std::clamp(*s.alpha, 0.0f, 1.0f) : c[3], interpolation_of(s.interp)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  return out;
}

std::array<float, 4> sample_gradient_color(const std::vector<GradientStop>& stops, GradientColorSpace space, float t,
                                           float smoothing) {
  auto colour_of = [](const GradientStop& s) { return std::array<float, 4>{s.red, s.green, s.blue, s.alpha}; };
  if (t <= stops.front().position) return colour_of(stops.front());
  if (t >= stops.back().position) return colour_of(stops.back());
  std::size_t i = 0;
  while (i + 1 < stops.size() && !(t <= stops[i + 1].position)) ++i;
  const GradientStop& a = stops[i];
  const GradientStop& b = stops[i + 1];
  const float u = std::clamp((t - a.position) / std::max(b.position - a.position, 0.000001f), 0.0f, 1.0f);
  const float w = segment_weight(a.interpolation, u, smoothing);
  const float alpha = a.alpha + w * (b.alpha - a.alpha);
  std::array<float, 3> rgb;
  if (space == GradientColorSpace::Oklab) {
    const auto la = srgb_to_oklab(a.red, a.green, a.blue), lb = srgb_to_oklab(b.red, b.green, b.blue);
    rgb = oklab_to_srgb(la[0] + w * (lb[0] - la[0]), la[1] + w * (lb[1] - la[1]), la[2] + w * (lb[2] - la[2]));
  } else if (space == GradientColorSpace::Hsl) {
    const auto ha = rgb_to_hsl(a.red, a.green, a.blue), hb = rgb_to_hsl(b.red, b.green, b.blue);
    float dh = hb[0] - ha[0];
    if (dh > 0.5f) dh -= 1;
    if (dh < -0.5f) dh += 1;  // the shorter way round
    rgb = hsl_to_rgb(fract_positive(ha[0] + w * dh), ha[1] + w * (hb[1] - ha[1]), ha[2] + w * (hb[2] - ha[2]));
  } else {
    rgb = {a.red + w * (b.red - a.red), a.green + w * (b.green - a.green), a.blue + w * (b.blue - a.blue)};
  }
  return {rgb[0], rgb[1], rgb[2], alpha};
}

GradientLut build_lut(const std::vector<GradientStop>& stops, const GradientLutOptions& options) {
  const float s = std::clamp(options.smoothing, 0.0f, 1.0f), c = std::max(options.cycles, 1.0f), o = options.offset;
  GradientLut lut{};
  for (int i = 0; i < 256; ++i) {
    const float u = float(i) / 255;
    float t = o + u;
    if (options.loop_mode == GradientLoopMode::Repeat) {
      t = fract_positive(o + u * c);
    } else if (options.loop_mode == GradientLoopMode::Mirror) {
      const float x = o + u * c;
      float r = x - 2 * std::trunc(x / 2);
      if (r < 0) r += 2;
      t = r > 1 ? 2 - r : r;
    }
    const auto colour = sample_gradient_color(stops, options.color_space, t, s);
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k)
      word |= std::uint32_t(std::min(std::round(std::clamp(colour[k], 0.0f, 1.0f) * 255), 255.0f)) << (8 * k);
    lut[i] = word;
  }
  return lut;
}

GradientLut cached_gradient_lut(const std::vector<GradientStop>& stops, const GradientLutOptions& options) {
  static std::mutex mutex;
  static std::map<std::vector<std::uint32_t>, GradientLut> tables;
  static std::deque<std::vector<std::uint32_t>> order;
  const auto key = lut_key(stops, options);
  {
    std::lock_guard lock(mutex);
    if (auto it = tables.find(key); it != tables.end()) return it->second;
  }
  const GradientLut built = build_lut(stops, options);
  std::lock_guard lock(mutex);
  auto [it, inserted] = tables.insert_or_assign(key, built);
  if (inserted) {
    order.push_back(key);
    while (order.size() > 64) {
      tables.erase(order.front());
      order.pop_front();
    }
  }
  return built;
}

}  // namespace qv::effects
