/*
 * Turns colour stops into a 256-entry table of packed colours. Raw stops are parsed, clamped and
 * sorted first; the builder then gives each entry a position, bends it by the loop mode, and has
 * the sampler find the segment and blend its two ends in the chosen colour space. The sampler
 * relies on that sorted order and does not check it. Finished tables sit in one mutex-guarded
 * cache keyed by the bytes of the stops and options, and callers get copies, so an eviction never
 * touches a table in use.
 */
#include "effects/gradient_lut.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "effects/hex_color.hpp"

namespace qv::effects {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Both spellings of the ease names are accepted; a missing or unknown text gives `Smoothed`, the
// kind that listens to the smoothing option.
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
      // Holds the first stop's colour along the whole segment and jumps only at its end.
      return u < 1 ? 0.0f : 1.0f;
    case StopInterpolation::EaseIn:
      return u * u;
    case StopInterpolation::EaseOut:
      return u * (2 - u);
    case StopInterpolation::Smoothed:
      break;
  }
  // Smoothing sets how much of the segment is ramp, with the rest split into flat ends. At 0.5, h
  // is 0.5 and d is 0.25, so u = 0.25 gives 0, 0.5 gives 0.5 and 0.75 gives 1. At 1 the ramp is
  // plain linear.
  const float h = clamp01(1 - smoothing);
  // Zero smoothing is a hard edge in the middle; leaving here also keeps the last line from
  // dividing by 1 - h = 0.
  if (h >= 1) return u < 0.5f ? 0.0f : 1.0f;
  const float d = h / 2;
  if (u <= d) return 0;
  if (u >= 1 - d) return 1;
  return (u - d) / (1 - h);
}

// Wraps negatives upwards as well: 1.25 gives 0.25 and -0.25 gives 0.75.
float fract_positive(float x) {
  x = x - std::trunc(x);
  return x < 0 ? x + 1 : x;
}

// A negative channel, which an Oklab blend outside the sRGB gamut can produce, takes the linear
// branch and so never reaches `pow`, where it would become NaN.
float encode_srgb(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }
float decode_srgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::array<float, 3> oklab_to_srgb(float L, float a, float b) {
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  // Cubing undoes the cube roots taken in `srgb_to_oklab`; the two matrix pairs must stay inverses
  // of each other.
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  const float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  const float bl = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  return {clamp01(encode_srgb(r)), clamp01(encode_srgb(g)), clamp01(encode_srgb(bl))};
}

struct Hsl {
  float h, s, l;
};

Hsl hsl_of(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2, d = mx - mn;
  // Greys have no hue, and black or white would make the saturation divide by zero.
  if (d <= 0.000001f) return {0, 0, l};
  const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float sector;
  if (r == mx) {
    // Red's sector straddles the wrap: (1, 0, 0.5) gives -0.5, moved to 5.5, a hue of about 0.917
    // of a turn.
    sector = std::fmod((g - b) / d, 6.0f);
    if (sector < 0) sector += 6;
  } else if (g == mx) {
    sector = 2 + (b - r) / d;
  } else {
    sector = 4 + (r - g) / d;
  }
  return {fract_positive(sector / 6), s, l};
}

float hue_channel(float p, float q, float x) {
  x = fract_positive(x);
  if (x < 1.0f / 6) return p + (q - p) * 6 * x;
  if (x < 0.5f) return q;
  if (x < 2.0f / 3) return p + (q - p) * (2.0f / 3 - x) * 6;
  return p;
}

std::array<float, 3> rgb_of_hsl(Hsl c) {
  if (c.s <= 0.000001f) return {c.l, c.l, c.l};
  const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  const float p = 2 * c.l - q;
  return {hue_channel(p, q, c.h + 1.0f / 3), hue_channel(p, q, c.h), hue_channel(p, q, c.h - 1.0f / 3)};
}

std::uint32_t channel_byte(float v) {
  const float scaled = clamp01(v) * 255;
  return std::min(std::uint32_t(std::round(scaled)), 255u);
}

// The whole key as bytes: equal keys have equal stop counts and bit patterns throughout.
std::string cache_key(std::span<const GradientStop> stops, const GradientLutOptions& o) {
  std::string key;
  // 21 bytes a stop (five floats and the interpolation), then 14 for three floats and two enums.
  // Members go in one by one because the padding of a whole struct would put indeterminate bytes
  // in the key.
  key.reserve(stops.size() * 21 + 14);
  const auto put = [&](const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); };
  for (const GradientStop& s : stops) {
    for (float v : {s.position, s.red, s.green, s.blue, s.alpha}) put(&v, sizeof v);
    put(&s.interpolation, 1);
  }
  for (float v : {o.smoothing, o.cycles, o.offset}) put(&v, sizeof v);
  put(&o.color_space, 1);
  put(&o.loop_mode, 1);
  return key;
}

// `lock` guards both containers, and each key in `tables` stands exactly once in `order`.
struct LutCache {
  std::mutex lock;
  std::unordered_map<std::string, GradientLut> tables;
  std::deque<std::string> order;  // keys by insertion
};

constexpr std::size_t kCacheCapacity = 64;

}  // namespace

std::vector<GradientStop> normalize_color_stops(std::span<const ColorStop> stops) {
  // A single stop is dropped too, not stretched into a flat colour.
  if (stops.size() < 2)
    return {GradientStop{0, 0, 0, 0, 1, StopInterpolation::Smoothed},
            GradientStop{1, 1, 1, 1, 1, StopInterpolation::Smoothed}};
  std::vector<GradientStop> out;
  out.reserve(stops.size());
  for (const ColorStop& s : stops) {
    const auto rgba = parse_hex_color_rgba_or_black(s.color);
    // A stop's own alpha replaces the one in its colour text.
    out.push_back({clamp01(s.position), rgba[0], rgba[1], rgba[2], s.alpha ? clamp01(*s.alpha) : rgba[3],
                   interpolation_of(s.interp)});
  }
  // Stops sharing a position form a hard edge, so their given order decides which colour lies on
  // which side.
  std::stable_sort(out.begin(), out.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  return out;
}

std::array<float, 3> srgb_to_oklab(float r, float g, float b) {
  r = decode_srgb(r), g = decode_srgb(g), b = decode_srgb(b);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

std::array<float, 4> sample_gradient_color(std::span<const GradientStop> stops, GradientColorSpace space, float t,
                                           float smoothing) {
  const auto colour = [](const GradientStop& s) { return std::array<float, 4>{s.red, s.green, s.blue, s.alpha}; };
  // Positions outside the stops hold the end colours, which is how the clamp mode gets its flat
  // ends.
  if (t <= stops.front().position) return colour(stops.front());
  if (t >= stops.back().position) return colour(stops.back());
  // Stops at the first segment whose end reaches t, so exactly on a hard edge the earlier stop's
  // colour wins. The bound keeps i + 1 a valid index.
  std::size_t i = 0;
  while (i + 2 < stops.size() && !(t <= stops[i + 1].position)) ++i;
  const GradientStop& a = stops[i];
  const GradientStop& b = stops[i + 1];
  const float u = clamp01((t - a.position) / std::max(b.position - a.position, 0.000001f));
  const float w = segment_weight(a.interpolation, u, smoothing);
  const auto mix = [w](float x, float y) { return x + w * (y - x); };
  const float alpha = mix(a.alpha, b.alpha);
  switch (space) {
    case GradientColorSpace::Oklab: {
      const auto la = srgb_to_oklab(a.red, a.green, a.blue), lb = srgb_to_oklab(b.red, b.green, b.blue);
      const auto c = oklab_to_srgb(mix(la[0], lb[0]), mix(la[1], lb[1]), mix(la[2], lb[2]));
      return {c[0], c[1], c[2], alpha};
    }
    case GradientColorSpace::Hsl: {
      const Hsl ha = hsl_of(a.red, a.green, a.blue), hb = hsl_of(b.red, b.green, b.blue);
      // Takes the shorter way round the hue circle: 0.9 to 0.1 is -0.8, turned into +0.2, so
      // halfway is hue 0. A grey end counts as hue 0, so blue to white passes through magenta.
      float dh = hb.h - ha.h;
      if (dh > 0.5f) dh -= 1;
      if (dh < -0.5f) dh += 1;
      const auto c = rgb_of_hsl({fract_positive(ha.h + w * dh), mix(ha.s, hb.s), mix(ha.l, hb.l)});
      return {c[0], c[1], c[2], alpha};
    }
    case GradientColorSpace::Rgb:
      break;
  }
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), alpha};
}

GradientLut build_lut(std::span<const GradientStop> stops, const GradientLutOptions& options) {
  const float s = clamp01(options.smoothing);
  // Fewer than one cycle counts as one; the clamp mode ignores cycles altogether.
  const float c = std::max(options.cycles, 1.0f);
  const float o = options.offset;
  GradientLut lut{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    const float u = float(i) / 255;
    float t = o + u;
    if (options.loop_mode == GradientLoopMode::Repeat) {
      // A whole number wraps to 0, so with one cycle and no offset entry 255 is the first colour
      // again, not the last.
      t = fract_positive(o + u * c);
    } else if (options.loop_mode == GradientLoopMode::Mirror) {
      const float x = o + u * c;
      // Folds x into a period of 2 and runs the second half backwards: 1.25 gives 0.75, and -0.25
      // becomes 1.75, then 0.25.
      float r = x - 2 * std::trunc(x / 2);
      if (r < 0) r += 2;
      t = r > 1 ? 2 - r : r;
    }
    const auto rgba = sample_gradient_color(stops, options.color_space, t, s);
    lut[i] =
        channel_byte(rgba[0]) | channel_byte(rgba[1]) << 8 | channel_byte(rgba[2]) << 16 | channel_byte(rgba[3]) << 24;
  }
  return lut;
}

GradientLut cached_gradient_lut(std::span<const GradientStop> stops, const GradientLutOptions& options) {
  static LutCache cache;
  std::string key = cache_key(stops, options);
  {
    std::lock_guard held(cache.lock);
    if (auto it = cache.tables.find(key); it != cache.tables.end()) return it->second;
  }
  const GradientLut built = build_lut(stops, options);
  std::lock_guard held(cache.lock);
  // Another thread may have built the same table meanwhile. Queuing its key a second time would
  // let the older queue entry evict a table that the newer one still stands for.
  if (auto it = cache.tables.find(key); it != cache.tables.end()) {
    it->second = built;
    return built;
  }
  // The queue needs its copy before the key is moved into the map.
  cache.order.push_back(key);
  cache.tables.emplace(std::move(key), built);
  // A hit does not move its key back, so even a busy table leaves when its turn comes.
  while (cache.order.size() > kCacheCapacity) {
    cache.tables.erase(cache.order.front());
    cache.order.pop_front();
  }
  return built;
}

}  // namespace qv::effects
