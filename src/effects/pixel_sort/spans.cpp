#include "effects/pixel_sort/spans.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/pixel_sort.hpp"
#include "utils/chacha12.hpp"
#include "utils/saturating.hpp"

namespace qv::effects::pixel_sort {

namespace {

std::uint32_t jitter_hash(std::uint32_t key, std::uint32_t salt) {
  std::uint32_t x = key + salt;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return (x >> 8) ^ (x >> 24);
}

// A value jittered by up to half of itself, g of the way.
std::int32_t jittered(float value, float g, std::uint32_t key, std::uint32_t salt) {
  const float r = 2.0f * float(jitter_hash(key, salt)) * std::bit_cast<float>(0x33800001u) - 1.0f;
  return saturating_cast<std::int32_t>(std::trunc(std::max(value + g * (0.5f * value) * r, 0.0f)));
}

// The band's interval randomness: lengths are drawn and limits jittered per span closed.
struct IntervalDraw {
  const IntervalSettings& s;
  std::uint32_t band;
  ChaCha12 rng;
  IntervalLimits limits;

  IntervalDraw(const IntervalSettings& settings, std::uint32_t band_index)
      : s(settings), band(band_index), rng(std::uint64_t(settings.seed * 0x9E3779B1u + band_index)) {
    next();
  }

  void next() {
    std::int32_t drawn = 0;
    if (s.length > 0) {
      float length = s.length;
      const float v = std::clamp(s.variance, 0.0f, 100.0f) / 100.0f;
      if (v > 0) {
        const float o = std::max(v, 0.001f);
        length = length * (1.0f + (2.0f * o * rng.next_unit_f32() - o));
      }
      drawn = saturating_cast<std::int32_t>(std::trunc(std::max(length, 0.0f)));
    }
    limits = jitter_interval_limits(s.seed, drawn, band, s.random_offset, s.minimum, s.maximum);
  }
};

}  // namespace

void push_path_sample(SortSpan& span, std::uint32_t pixel, Coord at, float weight) {
  weight = std::clamp(weight, 0.0f, 1.0f);
  const bool soft = weight < 0.999f;
  if (soft && span.weights.empty()) span.weights.assign(span.pixels.size(), 1.0f);
  span.pixels.push_back(pixel);
  span.coords.push_back(at);
  if (!span.weights.empty()) span.weights.push_back(soft ? weight : 1.0f);
  if (soft && weight > 0.001f) span.blend_with_source = true;
}

std::uint32_t cardinal_line_count(std::uint32_t width, std::uint32_t height, Cardinal direction) {
  return direction == Cardinal::Right || direction == Cardinal::Left ? height : width;
}

std::uint32_t cardinal_line_length(std::uint32_t width, std::uint32_t height, Cardinal direction) {
  return direction == Cardinal::Right || direction == Cardinal::Left ? width : height;
}

void fill_cardinal_line(SortSpan& line, std::span<const std::uint32_t> pixels, std::uint32_t width,
                        std::uint32_t height, Cardinal direction, std::uint32_t index) {
  // The line starts at (x0, y0) and steps by (dx, dy); every pixel is fully covered, so the span
  // needs no weights.
  std::int32_t x0 = 0, y0 = 0, dx = 0, dy = 0;
  switch (direction) {
    case Cardinal::Right:
      x0 = 0, y0 = std::int32_t(index), dx = 1;
      break;
    case Cardinal::Left:
      x0 = std::int32_t(width) - 1, y0 = std::int32_t(height - 1 - index), dx = -1;
      break;
    case Cardinal::Down:
      x0 = std::int32_t(width - 1 - index), y0 = 0, dy = 1;
      break;
    case Cardinal::Up:
      x0 = std::int32_t(index), y0 = std::int32_t(height) - 1, dy = -1;
      break;
  }
  const std::uint32_t length = cardinal_line_length(width, height, direction);
  line.pixels.resize(length);
  line.coords.resize(length);
  line.weights.clear();
  line.blend_with_source = false;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::int32_t x = x0 + dx * std::int32_t(i), y = y0 + dy * std::int32_t(i);
    line.pixels[i] = pixels[std::size_t(y) * width + std::size_t(x)];
    line.coords[i] = {x, y};
  }
}

IntervalLimits jitter_interval_limits(std::uint32_t seed, std::int32_t base, std::uint32_t band, float random_offset,
                                      float minimum, float maximum) {
  const std::uint32_t key = seed * 0x9E3779B1u + band + std::uint32_t(base) * 0x85EBCA6Bu;
  const float g = std::min(random_offset, 1.0f);
  const bool still = random_offset <= 0;
  IntervalLimits out;
  if (minimum > 0)
    out.minimum = still ? saturating_cast<std::int32_t>(std::trunc(minimum)) : jittered(minimum, g, key, 0xA5A517D3u);
  if (still)
    out.maximum = saturating_cast<std::int32_t>(std::trunc(maximum));
  else if (maximum > 0)
    out.maximum = jittered(maximum, g, key, 0xC2B2AE35u);
  if (still)
    out.target = base;
  else if (base >= 1)
    out.target = jittered(float(base), g, key, 0x27D4EB2Fu);
  return out;
}

bool pixel_passes_trigger(std::uint32_t pixel, std::int32_t length, std::int32_t minimum, PixelSortKey trigger,
                          std::int32_t target, float lower, float upper) {
  if (length < minimum && minimum > 0) return true;
  if (pixel == 0) return false;
  const auto v = float(match_mode(pixel, trigger));
  const bool inside = v >= std::trunc(lower) && std::trunc(upper) >= v;
  if (target == 1) return inside;
  if (target == 2) return !inside;
  return true;
}

float band_thickness(const PixelSortParameters& p) {
  const float t = p.intervalThickness;
  return is_percent_unit(p.intervalThicknessUnit) ? t * float(std::min(p.width, p.height)) / 100.0f : t;
}

IntervalSettings interval_settings(const PixelSortParameters& p, std::size_t longest_count) {
  IntervalSettings s;
  s.target = p.target == "inclusive" ? 1 : p.target == "exclusive" ? 2 : 0;
  s.mode = p.intervalMode == "all" ? 0 : p.intervalMode == "random" ? 2 : 1;
  const auto longest = float(longest_count);
  s.length = std::max(p.intervalLength, 0.0f);
  if (is_percent_unit(p.intervalLengthUnit)) s.length = longest * s.length / 100.0f;
  s.minimum = p.minLength <= 0 ? 0 : p.minLengthUnit == "px" ? p.minLength : p.minLength / 100.0f * longest;
  s.maximum = p.maxLengthUnit == "px" ? p.maxLength : p.maxLength / 100.0f * longest;
  if (p.pathMode == "path" || p.pathMode == "spline") {
    s.band_height = 1;
  } else {
    const float t = band_thickness(p);
    s.band_height = std::uint32_t(std::clamp(saturating_cast<std::int32_t>(std::round(t)), 1, 500));
  }
  s.trigger = parse_pixel_sort_key(p.trigger);
  s.lower = p.thresholdLower;
  s.upper = p.thresholdUpper;
  s.variance = p.intervalLengthVariance;
  s.seed = p.intervalSeed;
  s.random_offset = p.randomOffset;
  return s;
}

std::vector<SortSpan> split_path_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortPath& path) {
  if (path.empty()) return {};
  return split_line_into_spans(s, path_index, path.front());
}

std::vector<SortSpan> split_line_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortSpan& line) {
  std::vector<SortSpan> out;
  IntervalDraw draw(s, path_index / s.band_height * s.band_height);
  SortSpan open;
  const auto join = [&](std::size_t i) {
    const float w = i < line.weights.size() ? line.weights[i] : 1.0f;
    push_path_sample(open, line.pixels[i], line.coords[i], w);
  };
  const auto close = [&] {
    out.push_back(std::move(open));
    open = SortSpan{};
    draw.next();
  };
  const auto passes = [&](std::uint32_t pixel, std::size_t length) {
    return pixel_passes_trigger(pixel, std::int32_t(std::min<std::size_t>(length, INT32_MAX)), draw.limits.minimum,
                                s.trigger, s.target, s.lower, s.upper);
  };
  const std::size_t count = line.pixels.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = line.pixels[i];
    const std::size_t n = open.pixels.size();
    const bool last = i + 1 == count;
    if (s.mode == 2) {
      if (n == 0) {
        if (passes(pixel, 0)) join(i);
      } else if (std::int64_t(draw.limits.target) >= std::int64_t(n)) {
        join(i);
      } else {
        close();
      }
    } else if (passes(pixel, n)) {
      join(i);
      const std::size_t grown = n + 1;
      if (std::int64_t(draw.limits.maximum) < std::int64_t(grown))
        close();
      else if (s.mode == 1 && !passes(pixel, grown))
        close();
      else if (last)
        close();
    } else if (n > 0 && (std::int64_t(draw.limits.maximum) < std::int64_t(n) || s.mode == 1 || last)) {
      close();
    }
  }
  if (s.mode == 2 && !open.pixels.empty()) close();
  return out;
}

}  // namespace qv::effects::pixel_sort
