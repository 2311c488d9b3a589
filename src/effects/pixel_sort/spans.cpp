/*
 * Cuts lines of pixels into the spans that get sorted, and reads the straight lines out of the
 * image. The settings record is turned into pixel lengths once the longest path is known; the
 * splitter then holds one random draw per band, puts pixels to the trigger test, and takes new
 * limits from the draw whenever a span closes. The draw is seeded by the interval seed and the
 * band number, so equal settings give equal spans, and lines of one band start from the same draw.
 */
#include "effects/pixel_sort/spans.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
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
  // The hash keeps 24 bits, which the factor scales so that r runs from -1 to 1. With value 10 and
  // g 1 the result lies between 5 and 15, with g 0.5 between 7 and 12 after truncation.
  const float r = 2.0f * float(jitter_hash(key, salt)) * std::bit_cast<float>(0x33800001u) - 1.0f;
  return saturating_cast<std::int32_t>(std::trunc(std::max(value + g * (0.5f * value) * r, 0.0f)));
}

}  // namespace

// Holds a reference to the settings, so they must outlive the draw. The seed mix wraps in 32 bits
// before it is widened, and calling next() here makes the limits valid before the first span
// opens.
IntervalDraw::IntervalDraw(const IntervalSettings& settings, std::uint32_t band)
    : s_(settings), band_(band), rng_(std::uint64_t(settings.seed * 0x9E3779B1u + band)) {
  next();
}

void IntervalDraw::next() {
  std::int32_t drawn = 0;
  if (s_.length > 0) {
    float length = s_.length;
    const float v = std::clamp(s_.variance, 0.0f, 100.0f) / 100.0f;
    if (v > 0) {
      // Variance 50 makes o 0.5, so a length of 100 is drawn between 50 and 150. Without variance
      // the generator does not advance, and as the jitter key depends on seed, band and drawn
      // length, the limits then repeat for each span of the band.
      const float o = std::max(v, 0.001f);
      length = length * (1.0f + (2.0f * o * rng_.next_unit_f32() - o));
    }
    drawn = saturating_cast<std::int32_t>(std::trunc(std::max(length, 0.0f)));
  }
  limits_ = jitter_interval_limits(s_.seed, drawn, band_, s_.random_offset, s_.minimum, s_.maximum);
}

void push_path_sample(SortSpan& span, std::uint32_t pixel, Coord at, float weight) {
  weight = std::clamp(weight, 0.0f, 1.0f);
  const bool soft = weight < 0.999f;
  // Must run before the pixel is appended: it gives weight 1 to the samples already in the span,
  // which keeps weights and pixels the same length.
  if (soft && span.weights.empty()) span.weights.assign(span.pixels.size(), 1.0f);
  span.pixels.push_back(pixel);
  span.coords.push_back(at);
  if (!span.weights.empty()) span.weights.push_back(soft ? weight : 1.0f);
  // A weight of 0.001 or less is stored but does not by itself ask for blending.
  if (soft && weight > 0.001f) span.blend_with_source = true;
}

std::uint32_t cardinal_line_count(std::uint32_t width, std::uint32_t height, Cardinal direction) {
  return direction == Cardinal::Right || direction == Cardinal::Left ? height : width;
}

std::uint32_t cardinal_line_length(std::uint32_t width, std::uint32_t height, Cardinal direction) {
  return direction == Cardinal::Right || direction == Cardinal::Left ? width : height;
}

CardinalLine cardinal_line(std::uint32_t width, std::uint32_t height, Cardinal direction, std::uint32_t index) {
  CardinalLine line;
  line.length = cardinal_line_length(width, height, direction);
  switch (direction) {
    case Cardinal::Right:
      line.y0 = std::int32_t(index), line.dx = 1;
      break;
    case Cardinal::Left:
      line.x0 = std::int32_t(width) - 1, line.y0 = std::int32_t(height - 1 - index), line.dx = -1;
      break;
    case Cardinal::Down:
      line.x0 = std::int32_t(width - 1 - index), line.dy = 1;
      break;
    case Cardinal::Up:
      line.x0 = std::int32_t(index), line.y0 = std::int32_t(height) - 1, line.dy = -1;
      break;
  }
  return line;
}

void fill_cardinal_line(SortSpan& line, std::span<const std::uint32_t> pixels, std::uint32_t width,
                        std::uint32_t height, Cardinal direction, std::uint32_t index) {
  // Every pixel is fully covered, so the span needs no weights.
  const CardinalLine geometry = cardinal_line(width, height, direction, index);
  line.pixels.resize(geometry.length);
  line.coords.resize(geometry.length);
  // The storage is reused, so weights and the blend flag of an earlier line have to be cleared.
  line.weights.clear();
  line.blend_with_source = false;
  for (std::uint32_t i = 0; i < geometry.length; ++i) {
    const Coord at = geometry.at(i);
    line.pixels[i] = pixels[std::size_t(at.y) * width + std::size_t(at.x)];
    line.coords[i] = at;
  }
}

IntervalLimits jitter_interval_limits(std::uint32_t seed, std::int32_t base, std::uint32_t band, float random_offset,
                                      float minimum, float maximum) {
  // The three limits share this key but use different salts, so they are jittered independently of
  // each other.
  const std::uint32_t key = seed * 0x9E3779B1u + band + std::uint32_t(base) * 0x85EBCA6Bu;
  // Offsets above 1 act as 1. At 0.5 a limit of 100 lands between 75 and 125; at 0 or below the
  // limits are just truncated.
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
  // Comes first so that a span below its minimum keeps growing through failing and zero pixels
  // alike. With length 0, a positive minimum lets any pixel open a span.
  if (length < minimum && minimum > 0) return true;
  if (pixel == 0) return false;
  const auto v = float(match_mode(pixel, trigger));
  // Both bounds are truncated and inclusive: 10.7 to 20.9 accepts 10 through 20.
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
  // A minimum of 10 percent on a longest path of 400 pixels becomes 40.
  s.minimum = p.minLength <= 0 ? 0 : p.minLengthUnit == "px" ? p.minLength : p.minLength / 100.0f * longest;
  s.maximum = p.maxLengthUnit == "px" ? p.maxLength : p.maxLength / 100.0f * longest;
  if (p.pathMode == "path" || p.pathMode == "spline") {
    s.band_height = 1;
  } else {
    const float t = band_thickness(p);
    // The lower bound of 1 matters because walk_line_spans divides by the band height. With height
    // 3, paths 3, 4 and 5 all draw as band 3.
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
  SortSpan open;
  walk_line_spans(
      s, path_index, line.pixels,
      [&](std::size_t i) {
        const float w = i < line.weights.size() ? line.weights[i] : 1.0f;
        push_path_sample(open, line.pixels[i], line.coords[i], w);
      },
      [&] {
        out.push_back(std::move(open));
        // A moved-from span may keep its blend flag, so the next one starts from a new object.
        open = SortSpan{};
      });
  return out;
}

}  // namespace qv::effects::pixel_sort
