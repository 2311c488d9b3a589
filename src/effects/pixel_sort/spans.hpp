// The pixel sort's paths and spans: the straight cardinal paths, and the interval splitter that
// cuts each path into the spans that are sorted, by a brightness-like trigger, span length
// limits jittered per band and, in random mode, drawn lengths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/sort_keys.hpp"
#include "utils/chacha12.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

struct Coord {
  std::int32_t x = 0, y = 0;
  bool operator==(const Coord&) const = default;
};

// One run of pixels sorted together, with the place each came from. `weights` stays empty while
// every pixel is fully covered (>= 0.999); the first softer pixel creates it.
struct SortSpan {
  std::vector<std::uint32_t> pixels;
  std::vector<Coord> coords;
  std::vector<float> weights;
  bool blend_with_source = false;
};
void push_path_sample(SortSpan& span, std::uint32_t pixel, Coord at, float weight);

// A traversal line: built as one span, split into the spans that are sorted.
using SortPath = std::vector<SortSpan>;

// The four directions of the straight paths: 0, 90, 180 and 270 degrees in image space (y down).
enum class Cardinal { Right, Down, Left, Up };
// Rows for Right and Left, columns for Down and Up: how many, and how long each is.
std::uint32_t cardinal_line_count(std::uint32_t width, std::uint32_t height, Cardinal direction);
std::uint32_t cardinal_line_length(std::uint32_t width, std::uint32_t height, Cardinal direction);
// Straight path `index`: it starts at (x0, y0) and steps by (dx, dy), `length` pixels.
struct CardinalLine {
  std::int32_t x0 = 0, y0 = 0, dx = 0, dy = 0;
  std::uint32_t length = 0;
  Coord at(std::uint32_t i) const { return {x0 + dx * std::int32_t(i), y0 + dy * std::int32_t(i)}; }
};
CardinalLine cardinal_line(std::uint32_t width, std::uint32_t height, Cardinal direction, std::uint32_t index);
// Straight path `index` as one span of weight 1, written into `line` (whose storage is reused, so
// a thread can walk many lines without allocating each).
void fill_cardinal_line(SortSpan& line, std::span<const std::uint32_t> pixels, std::uint32_t width,
                        std::uint32_t height, Cardinal direction, std::uint32_t index);

struct IntervalLimits {
  std::int32_t minimum = 0, maximum = 0, target = 0;
};
IntervalLimits jitter_interval_limits(std::uint32_t seed, std::int32_t base, std::uint32_t band, float random_offset,
                                      float minimum, float maximum);

// Target codes: 1 inclusive, 2 exclusive, anything else lets every non-zero pixel pass.
bool pixel_passes_trigger(std::uint32_t pixel, std::int32_t length, std::int32_t minimum, PixelSortKey trigger,
                          std::int32_t target, float lower, float upper);

struct IntervalSettings {
  std::int32_t target = 0;
  std::int32_t mode = 1;  // 0 all, 1 threshold, 2 random
  float length = 0;       // target length in pixels of random mode
  float minimum = 0, maximum = 0;
  std::uint32_t band_height = 1;
  PixelSortKey trigger = kKeyBrightness;
  float lower = 0, upper = 0;
  float variance = 0;
  std::uint32_t seed = 0;
  float random_offset = 0;
};
// `intervalThickness` in pixels (a percentage is of the shorter side), before rounding.
float band_thickness(const PixelSortParameters& p);
// From the normalised record, once the paths exist: lengths in percent are of the longest path,
// `longest` pixels.
IntervalSettings interval_settings(const PixelSortParameters& p, std::size_t longest);

// The randomness of one band's spans: a length drawn and the limits jittered each time a span
// closes.
class IntervalDraw {
 public:
  IntervalDraw(const IntervalSettings& settings, std::uint32_t band);
  void next();
  const IntervalLimits& limits() const { return limits_; }

 private:
  const IntervalSettings& s_;
  std::uint32_t band_;
  ChaCha12 rng_;
  IntervalLimits limits_;
};

// The interval splitter over one line of pixels: `join(i)` adds pixel i to the open span and
// `close()` ends it (never empty). Spans come in line order and never share a pixel; in "all"
// mode a span may skip the pixels that fail the trigger.
template <class Join, class Close>
void walk_line_spans(const IntervalSettings& s, std::uint32_t path_index, std::span<const std::uint32_t> line,
                     Join&& join, Close&& close) {
  IntervalDraw draw(s, path_index / s.band_height * s.band_height);
  const auto& limits = draw.limits();
  std::size_t n = 0;  // pixels in the open span
  const auto add = [&](std::size_t i) {
    join(i);
    ++n;
  };
  const auto end = [&] {
    close();
    n = 0;
    draw.next();
  };
  const auto passes = [&](std::uint32_t pixel, std::size_t length) {
    return pixel_passes_trigger(pixel, std::int32_t(std::min<std::size_t>(length, INT32_MAX)), limits.minimum,
                                s.trigger, s.target, s.lower, s.upper);
  };
  const std::size_t count = line.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = line[i];
    const bool last = i + 1 == count;
    if (s.mode == 2) {
      if (n == 0) {
        if (passes(pixel, 0)) add(i);
      } else if (std::int64_t(limits.target) >= std::int64_t(n)) {
        add(i);
      } else {
        end();
      }
    } else if (passes(pixel, n)) {
      add(i);
      if (std::int64_t(limits.maximum) < std::int64_t(n))
        end();
      else if (s.mode == 1 && !passes(pixel, n))
        end();
      else if (last)
        end();
    } else if (n > 0 && (std::int64_t(limits.maximum) < std::int64_t(n) || s.mode == 1 || last)) {
      end();
    }
  }
  if (s.mode == 2 && n > 0) end();
}

std::vector<SortSpan> split_path_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortPath& path);
// The same for a path given as its one line.
std::vector<SortSpan> split_line_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortSpan& line);

}  // namespace qv::effects::pixel_sort
