// The pixel sort's paths and spans: the straight cardinal paths, and the interval splitter that
// cuts each path into the spans that are sorted, by a brightness-like trigger, span length
// limits jittered per band and, in random mode, drawn lengths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/sort_keys.hpp"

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

std::vector<SortSpan> split_path_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortPath& path);
// The same for a path given as its one line.
std::vector<SortSpan> split_line_into_spans(const IntervalSettings& s, std::uint32_t path_index, const SortSpan& line);

}  // namespace qv::effects::pixel_sort
