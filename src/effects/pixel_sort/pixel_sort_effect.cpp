/*
 * Runs the pixel sort on one image, from raw four-byte pixels to a finished picture of the same
 * size. The parameters are first brought into pixel and key units, then one of three routes is
 * taken: a trace lane that may deliver the whole result, a direct sort of straight lines, or the
 * general route. The general route builds paths, splits them into spans, sorts the spans and
 * writes them back by coordinate. The spiral mode wraps that route, unrolling the picture
 * beforehand and rolling it up afterwards. Spans keep their path and span index throughout,
 * because GPU results are looked up by that pair.
 */
#include "effects/pixel_sort/pixel_sort_effect.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/pixel_sort/cardinal_lines.hpp"
#include "effects/pixel_sort/gpu_trace.hpp"
#include "effects/pixel_sort/path_modes.hpp"
#include "effects/pixel_sort/pixel_sort_gpu.hpp"
#include "effects/pixel_sort/span_finish.hpp"
#include "effects/pixel_sort/spans.hpp"
#include "render_context/progress.hpp"

namespace qv::effects {

using namespace pixel_sort;

namespace {

// Turns a percentage into pixels of the reference length m: 25 with m = 800 becomes 200. A value
// in another unit keeps its number. The unit is rewritten in both cases, so a second call does not
// scale the value again.
void to_pixels(float& value, std::string& unit, float m) {
  if (is_percent_unit(unit)) value = value * m / 100.0f;
  unit = "px";
}

// The straight cardinal direction the paths can take without the general path builder, or none.
std::optional<Cardinal> fast_cardinal(const PixelSortParameters& p, std::size_t pixel_count) {
  // Setting this variable to any value, even an empty one, sends straight lines through the
  // general path builder.
  if (std::getenv("SKELVARIN_DISABLE_FAST_CARDINAL_PIXEL_SORT")) return std::nullopt;
  if (p.pathMode != "linear" || p.width < 1 || p.height < 1) return std::nullopt;
  if (pixel_count < std::size_t(p.width) * std::size_t(p.height)) return std::nullopt;
  // The negated comparison also turns away a NaN thickness. A thickness of 1.4 rounds to 1 and
  // passes, while 1.5 rounds to 2 and needs the general builder.
  if (!(std::round(band_thickness(p)) < 2)) return std::nullopt;
  constexpr float kTau = 2 * std::numbers::pi_v<float>;
  // The stored angle is in radians with its sign flipped, so it is flipped back here. A setting of
  // 90 degrees gives a quarter turn, k = 1, Down; -90 becomes three quarters after the wrap, Up.
  float a = std::fmod(-p.angle, kTau);
  if (a < 0) a += kTau;
  constexpr Cardinal kOrder[4] = {Cardinal::Right, Cardinal::Down, Cardinal::Left, Cardinal::Up};
  for (int k = 0; k < 4; ++k) {
    const float d = std::abs(a - float(k) * (kTau / 4));
    // Measures around the circle, so an angle a hair below a full turn still counts as Right
    // instead of lying almost a whole turn away from it.
    if (std::min(d, kTau - d) <= 1e-4f) return kOrder[k];
  }
  return std::nullopt;
}

// Copies instead of casting the pointer, which avoids alignment and aliasing trouble. Bytes beyond
// the last full group of four are dropped.
std::vector<std::uint32_t> words_of(const Bytes& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Writes each span's pixels back at its coordinates, blending soft pixels over the base; later
// spans overwrite earlier ones where paths overlap. Paths known not to overlap are written in
// parallel.
Bytes write_back(const Bytes& input, std::int32_t width, const std::vector<std::vector<SortSpan>>& spans,
                 bool only_sorted, bool disjoint) {
  Bytes out = only_sorted ? Bytes(input.size()) : input;
  const auto word = [](const Bytes& b, std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + i * 4, 4);
    return v;
  };
  // One blending span anywhere switches the base for all soft pixels to the untouched input.
  // Otherwise they mix over the output so far, which may already hold pixels of earlier spans.
  const bool any_blend = std::any_of(spans.begin(), spans.end(), [](const auto& path) {
    return std::any_of(path.begin(), path.end(), [](const SortSpan& s) { return s.blend_with_source; });
  });
  const auto count = std::int64_t(out.size() / 4);
  const auto write_path = [&](const std::vector<SortSpan>& path) {
    for (const SortSpan& span : path)
      for (std::size_t k = 0; k < span.pixels.size(); ++k) {
        const Coord at = span.coords[k];
        // The arithmetic is unsigned because it may wrap without undefined behaviour. At width
        // 100, (3, 2) gives 203, while (-1, 0) gives -1 and is skipped below.
        const auto index = std::int32_t(std::uint32_t(at.x) + std::uint32_t(width) * std::uint32_t(at.y));
        if (index < 0 || index >= count) continue;
        const std::uint32_t sorted = span.pixels[k];
        // A span may carry fewer weights than pixels; a pixel without one counts as fully opaque.
        if (k >= span.weights.size() || span.weights[k] >= 0.999f) {
          std::memcpy(out.data() + std::size_t(index) * 4, &sorted, 4);
          continue;
        }
        const float w = span.weights[k];
        if (w <= 0.001f) continue;
        const std::uint32_t base = only_sorted ? 0 : word(any_blend ? input : out, std::size_t(index));
        std::uint32_t mixed = 0;
        // Mixes each of the four bytes on its own: base 100, sorted 200 and weight 0.25 give 125,
        // or 50 when only sorted pixels are kept and the base is 0.
        for (int c = 0; c < 4; ++c) {
          const float v =
              std::round((1.0f - w) * float((base >> (8 * c)) & 0xFF) + w * float((sorted >> (8 * c)) & 0xFF));
          mixed |= std::uint32_t(std::min(v, 255.0f)) << (8 * c);
        }
        std::memcpy(out.data() + std::size_t(index) * 4, &mixed, 4);
      }
  };
  // Paths write to the output without locks, so disjoint must hold between whole paths. Spans
  // within one path still run in order.
  if (disjoint)
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size()), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) write_path(spans[i]);
    });
  else
    for (const auto& path : spans) write_path(path);
  return out;
}

// The clockwise spiral from the top-left corner inward: spiral[k] is the pixel index visited k-th.
std::vector<std::uint32_t> spiral_order(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint32_t> order;
  order.reserve(std::size_t(width) * height);
  // Signed bounds let an empty image start with bottom or right at -1, so the loop never runs.
  std::int64_t top = 0, left = 0, bottom = std::int64_t(height) - 1, right = std::int64_t(width) - 1;
  const auto at = [&](std::int64_t x, std::int64_t y) { order.push_back(std::uint32_t(y * width + x)); };
  while (top <= bottom && left <= right) {
    for (std::int64_t x = left; x <= right; ++x) at(x, top);
    for (std::int64_t y = top + 1; y <= bottom; ++y) at(right, y);
    // This check and the next stop a ring one row or one column thick from being walked twice. A 3
    // by 3 image gives 0, 1, 2, 5, 8, 7, 6, 3, 4.
    if (top < bottom)
      for (std::int64_t x = right - 1; x >= left; --x) at(x, bottom);
    if (left < right)
      for (std::int64_t y = bottom - 1; y > top; --y) at(left, y);
    ++top, ++left, --bottom, --right;
  }
  return order;
}

}  // namespace

// Inverts the visiting order, so map[pixel] is the step at which that pixel is reached. In a 3 by
// 3 image the centre, pixel 4, maps to 8.
std::vector<std::int32_t> spiral_index_map(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint32_t> order = spiral_order(width, height);
  std::vector<std::int32_t> map(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) map[order[k]] = std::int32_t(k);
  return map;
}

// Fills pixel k from position map[k], which with the spiral map undoes the spiral layout. Negative
// entries, entries with the tested bit set, entries past the source and places beyond the map's
// end leave 0.
Bytes gather_by_index_map(std::uint32_t width, std::uint32_t height, std::span<const std::int32_t> map,
                          std::span<const std::uint32_t> pixels) {
  const std::size_t n = std::size_t(width) * height;
  std::vector<std::uint32_t> out(n, 0);
  for (std::size_t k = 0; k < n && k < map.size(); ++k) {
    const std::int32_t from = map[k];
    if (from < 0 || (from & 0x20000000) || std::size_t(from) >= pixels.size()) continue;
    out[k] = pixels[std::size_t(from)];
  }
  Bytes bytes(n * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return bytes;
}

// Needs width and height already set, since percentages refer to the shorter side. Apply it once
// per record: the lengths are protected by their rewritten unit, but the thresholds would be
// scaled again.
PixelSortParameters normalize_pixel_sort_parameters(PixelSortParameters p) {
  const float m = float(std::min(std::max(p.width, 0), std::max(p.height, 0)));
  to_pixels(p.wavelength, p.wavelengthUnit, m);
  to_pixels(p.amplitude, p.amplitudeUnit, m);
  to_pixels(p.rainNoiseAmplitude, p.rainNoiseAmplitudeUnit, m);
  // Must come before the key is parsed, because the threshold scale depends on it. 50 percent
  // becomes 180 for hue, 382.5 for intensity and 127.5 for other keys.
  if (p.trigger == "matchSort") p.trigger = p.sortBy == "random" ? "brightness" : p.sortBy;
  const PixelSortKey trigger = parse_pixel_sort_key(p.trigger);
  const auto in_key_units = [trigger](float percent) {
    if (trigger == kKeyHue) return percent / 100.0f * 360.0f;
    if (trigger == kKeyIntensity) return percent / 100.0f * 255.0f * 3.0f;
    return percent / 100.0f * 255.0f;
  };
  p.thresholdLower = in_key_units(p.thresholdLower);
  p.thresholdUpper = in_key_units(p.thresholdUpper);
  return p;
}

Result<Bytes> run_pixel_sort_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const PixelSortParameters& parameters) {
  if (pixels.size() != std::size_t(width) * height * 4)
    return Err{"Pixel sort: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(std::size_t(width) * height * 4) + ")"};
  if (width > std::uint32_t(INT32_MAX) || height > std::uint32_t(INT32_MAX)) return Err{"Pixel sort: image too large"};
  PixelSortParameters prepared = parameters;
  prepared.width = std::int32_t(width);
  prepared.height = std::int32_t(height);
  prepared.angle = parameters.angle * (-std::numbers::pi_v<float> / 180.0f);
  // The percentage is taken of twice the width, so 25 at width 800 gives 400.
  prepared.origin = parameters.origin / 100.0f * float(width) * 2.0f;
  if (width == 0 || height == 0) return pixels;
  const PixelSortParameters p = normalize_pixel_sort_parameters(prepared);

  // When this lane returns a value, that is the finished result and no later step runs, path
  // antialiasing below included.
  if (auto traced = run_pixel_sort_trace_lane(p, pixels, width, height)) return std::move(*traced);

  const PixelSortKey key = parse_pixel_sort_key(p.sortBy);
  const std::int32_t direction = sort_direction(p);
  const SpanFinishContext context{p, key, direction, pixel_sort_gradient(p)};
  const auto cardinal = fast_cardinal(p, std::size_t(width) * height);
  // The direct route builds no spans, so it is used only when no GPU sort lane is planned; those
  // lanes take the span lists.
  if (cardinal && planned_gpu_sort_lane(p, key) == GpuSortLane::None) {
    const IntervalSettings settings = interval_settings(p, cardinal_line_length(width, height, *cardinal));
    Bytes sorted = sort_cardinal_lines(context, settings, pixels, width, height, *cardinal, p.onlySorted);
    return apply_path_antialias(p, pixels, std::move(sorted), width, height);
  }

  // The spiral mode sorts straight lines of the image laid out along its spiral, then puts it back.
  const bool spiral = p.pathMode == "linearSpiral";
  std::vector<std::uint32_t> words = words_of(pixels);
  std::vector<std::int32_t> spiral_map;
  if (spiral) {
    spiral_map = spiral_index_map(width, height);
    std::vector<std::uint32_t> laid_out(words.size());
    // Puts the pixel visited k-th at position k, so each row of the layout holds width consecutive
    // steps of the spiral.
    for (std::size_t i = 0; i < words.size(); ++i) laid_out[std::size_t(spiral_map[i])] = words[i];
    words = std::move(laid_out);
  }
  // Building the paths takes most of the time: the walkers report inside the first range.
  std::vector<std::vector<SortSpan>> spans;
  bool straight_lines = false;
  {
    const ProgressRange building(0.0f, 0.85f);
    straight_lines = cardinal.has_value();
    if (cardinal) {
      // Each straight line is walked into a scratch span of its thread and split at once, so the
      // lines are never all held.
      const std::uint32_t lines = cardinal_line_count(width, height, *cardinal);
      const IntervalSettings settings = interval_settings(p, cardinal_line_length(width, height, *cardinal));
      spans.resize(lines);
      tbb::parallel_for(std::uint32_t(0), lines, [&](std::uint32_t l) {
        // Each thread reuses one scratch line, and each task writes only its own slot of the
        // presized list, so no lock is needed.
        thread_local SortSpan line;
        fill_cardinal_line(line, words, width, height, *cardinal, l);
        spans[l] = split_line_into_spans(settings, l, line);
      });
    } else {
      const std::vector<SortPath> paths = build_pixel_sort_paths(p, words);
      // The longest path has to be known before any is split, as the settings depend on it. Empty
      // paths are passed over because they have no front span.
      std::size_t longest = 0;
      for (const SortPath& path : paths)
        if (!path.empty()) longest = std::max(longest, path.front().pixels.size());
      const IntervalSettings settings = interval_settings(p, longest);
      spans.resize(paths.size());
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size()),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i)
                            spans[i] = split_path_into_spans(settings, std::uint32_t(i), paths[i]);
                        });
    }
  }

  const ProgressRange sorting(0.85f, 1.0f);
  const GpuSortResults gpu = run_pixel_sort_gpu_sort_lanes(p, key, direction, spans);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i)
      for (std::size_t j = 0; j < spans[i].size(); ++j)
        finish_pixel_sort_span(context, spans[i][j], gpu.for_span(i, j));
  });

  // The base the spans are written over: the picture itself, or its spiral layout.
  Bytes laid_out;
  if (spiral) {
    laid_out.resize(words.size() * 4);
    std::memcpy(laid_out.data(), words.data(), laid_out.size());
  }
  // Spiral spans have coordinates in the layout, so they must be written over the layout and
  // gathered back before antialiasing, which receives the original picture.
  Bytes sorted = write_back(spiral ? laid_out : pixels, p.width, spans, p.onlySorted, straight_lines);
  if (spiral) sorted = gather_by_index_map(width, height, spiral_map, words_of(sorted));
  return apply_path_antialias(p, pixels, std::move(sorted), width, height);
}

}  // namespace qv::effects
