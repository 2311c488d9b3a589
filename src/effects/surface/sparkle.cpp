/*
 * Scatters sparkles over an RGBA image and draws them with the kernel's CPU rows. place_sparkles
 * makes the list of centres, radii and intensities, either from locked positions or from a seeded
 * random stream under one of three placement rules. bin_sparkles sorts that list into a grid of
 * cells, so that drawing can look up the sparkles near a pixel. apply_sparkle_effect joins these
 * steps, and the same seed, settings, size and pixels give the same list. The order of random
 * draws is part of that result: adding, removing or swapping a draw changes the sparkles that
 * follow.
 */
#include "effects/surface/sparkle.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "effects/length_units.hpp"
#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "utils/chacha12.hpp"

namespace qv::effects {

// The pointer's type selects the overload and its value is not read. The static is built on the
// first call.
const json::RecordDesc& record_desc(const SparkleParameters*) {
  using R = SparkleParameters;
  static const json::RecordDesc d = json::record<R>(
      "SparkleParameters",
      {json::field<&R::density>("density").defaulted(), json::field<&R::size>("size").defaulted(),
       json::field<&R::sizeUnit>("sizeUnit").defaulted(), json::field<&R::minDistance>("minDistance").defaulted(),
       json::field<&R::minDistanceUnit>("minDistanceUnit").defaulted(),
       json::field<&R::sizeVariance>("sizeVariance").defaulted(), json::field<&R::shape>("shape").defaulted(),
       json::field<&R::angle>("angle").defaulted(), json::field<&R::placement>("placement").defaulted(),
       json::field<&R::highlightThreshold>("highlightThreshold").defaulted(),
       json::field<&R::brightness>("brightness").defaulted(), json::field<&R::color>("color").defaulted(),
       json::lenient<&R::seed>("seed").defaulted(), json::field<&R::lockPositions>("lockPositions").defaulted(),
       json::field<&R::lockedPositions>("lockedPositions").defaulted()});
  return d;
}

Result<SparkleParameters, json::JsonError> sparkle_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SparkleParameters>(parameters);
}

namespace {

// std::clamp returns NaN unchanged, so NaN is turned into 0 first.
float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// The spacing and drawing grids hold at most this many cells: a cell may be larger than its rule
// needs (the 3 x 3 search still covers the rule), so a huge frame never allocates a cell a pixel.
constexpr double kMaxGridCells = 1 << 20;
// Smallest cell side that brings the area down to about kMaxGridCells cells. An 8192 x 8192 frame
// has 64 times that many pixels, so the side is 8; a 1920 x 1080 frame gives 1.41, rounded up to
// 2.
float least_cell(std::uint32_t width, std::uint32_t height) {
  return float(std::ceil(std::sqrt(double(width) * double(height) / kMaxGridCells)));
}

// The size law: a triangular distribution about the size, drawn by inverting its distribution.
struct SizeLaw {
  float g, lo, hi;
  // g is the most likely diameter in pixels, lo and hi the ends of the range. A size of 10 pixels
  // with a variance of 0.5 spreads by 10 * 0.5 * 0.8 = 4, giving 6 to 14.
  SizeLaw(std::uint32_t width, std::uint32_t height, const SparkleParameters& p) {
    g = std::max(percent_length_to_pixels(p.sizeUnit, 0, width, height, p.size), 1.0f);
    // std::max with NaN as its first argument returns NaN, so the floor above does not catch it.
    if (std::isnan(g)) g = 1;
    const float spread = g * unit(p.sizeVariance) * 0.8f;
    lo = std::max(g - spread, 2.0f);
    // Keeps hi above lo when the variance is 0, so the range does not collapse at ordinary sizes.
    hi = std::max(g + spread, lo + 0.001f);
  }
  // Maps a uniform u in 0..1 to a diameter. c is the share of the distribution below g. For g 10,
  // lo 6 and hi 14, c is 0.5, and u = 0.125 gives 6 + sqrt(0.125 * 8 * 4) = 8. The inner maxima
  // keep rounding from putting a negative number under the root.
  float draw(float u) const {
    const float c = std::clamp((g - lo) / std::max(hi - lo, 1e-6f), 0.0f, 1.0f);
    if (u < c) return lo + std::sqrt(std::max(u * (hi - lo) * (g - lo), 0.0f));
    return hi - std::sqrt(std::max((1 - u) * (hi - lo) * (hi - g), 0.0f));
  }
};

// Gives a repeatable value from 0 up to but not including 1 for a seed and index, without using
// the random stream. The salt lets one index yield separate values for size and intensity. The top
// 24 bits are kept because a float holds them exactly.
float hash_unit(std::uint32_t seed, std::uint64_t i, std::uint64_t salt) {
  std::uint64_t z = (std::uint64_t(seed) * 0x9E3779B97F4A7C15ull + i * 0xBF58476D1CE4E5B9ull) ^ salt;
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return float(z >> 40) / 16777216.0f;
}

// Centres kept apart by the minimum distance, looked up in the 3 x 3 cells around a candidate.
class Spacing {
 public:
  // A distance of 0 or less leaves the grid empty and switches the rule off; the other methods
  // test for that before they use cells_.
  Spacing(float distance, std::uint32_t width, std::uint32_t height) : d_(distance) {
    if (d_ <= 0) return;
    // The cell must be no smaller than the distance, or a centre that is too close could lie
    // outside the 3 x 3 search.
    cell_ = std::max({d_, 1.0f, least_cell(width, height)});
    cols_ = std::max<std::uint32_t>(std::uint32_t(std::ceil(float(width) / cell_)), 1);
    rows_ = std::max<std::uint32_t>(std::uint32_t(std::ceil(float(height) / cell_)), 1);
    cells_.resize(size_t(cols_) * rows_);
  }
  bool too_close(float x, float y) const {
    if (d_ <= 0) return false;
    const int cx = int(std::floor(x / cell_)), cy = int(std::floor(y / cell_));
    for (int gy = cy - 1; gy <= cy + 1; ++gy)
      for (int gx = cx - 1; gx <= cx + 1; ++gx) {
        // Neighbours beyond the border are skipped, as they have no entry in cells_.
        if (gx < 0 || gy < 0 || gx >= int(cols_) || gy >= int(rows_)) continue;
        for (const auto& [sx, sy] : cells_[size_t(gy) * cols_ + size_t(gx)])
          if ((x - sx) * (x - sx) + (y - sy) * (y - sy) < d_ * d_) return true;
      }
    return false;
  }
  void add(float x, float y) {
    if (d_ <= 0) return;
    // Clamping puts a centre that lies exactly on the right or bottom edge into the last cell.
    const auto col = std::uint32_t(std::clamp(int(std::floor(x / cell_)), 0, int(cols_) - 1));
    const auto row = std::uint32_t(std::clamp(int(std::floor(y / cell_)), 0, int(rows_) - 1));
    cells_[size_t(row) * cols_ + col].push_back({x, y});
  }
  bool active() const { return d_ > 0; }

 private:
  float d_ = 0, cell_ = 1;
  std::uint32_t cols_ = 0, rows_ = 0;
  std::vector<std::vector<std::pair<float, float>>> cells_;
};

// Uses the top 24 bits, which a float holds exactly, so the result stays below 1. Consumes one
// number of the stream per call.
float uniform(ChaCha12& rng) { return float(rng.next_u32() >> 8) * (1.0f / 16777216.0f); }

}  // namespace

// Each entry holds x, y, radius and intensity, in that order. The pixels are read for the
// highlights placement alone. The list may be shorter than the density asks for when the spacing
// leaves no room.
std::vector<gpu::Sparkle> place_sparkles(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const SparkleParameters& p) {
  std::vector<gpu::Sparkle> out;
  if (width == 0 || height == 0) return out;
  const SizeLaw law(width, height, p);
  // Locking with an empty list falls through to random placement. Locked positions are fractions
  // of the frame, so they scale with it, and no spacing is applied to them.
  if (p.lockPositions && !p.lockedPositions.empty()) {
    for (size_t i = 0; i < std::min<size_t>(p.lockedPositions.size(), kMaxSparkles); ++i) {
      const LockedSparklePosition& e = p.lockedPositions[i];
      // A missing draw is filled from the seed and the entry's index, so it stays the same on
      // repeated renders but changes if the entry moves within the list.
      const float us = unit(e.uSize.value_or(hash_unit(p.seed, i, 0xA5A5A5A5A5A5A5A5ull)));
      const float ui = unit(e.uIntensity.value_or(hash_unit(p.seed, i, 0x5A5A5A5A5A5A5A5Aull)));
      out.push_back({unit(e.x) * float(width), unit(e.y) * float(height), law.draw(us) / 2, 0.6f + 0.4f * ui});
    }
    return out;
  }
  // A negative or NaN density fails the comparison and becomes 0.
  const float density = p.density > 0 ? p.density : 0.0f;
  // Density counts sparkles per million pixels: 50 on a 2000 x 1000 frame asks for 100.
  const float wanted = std::round(float(width) * float(height) / 1e6f * density);
  // The limit is compared as a float first, because converting a float too large for the integer
  // type is undefined.
  const std::uint32_t count = wanted >= float(kMaxSparkles) ? kMaxSparkles : std::uint32_t(wanted);
  if (count == 0) return out;
  ChaCha12 rng(p.seed);
  const float d = std::max(percent_length_to_pixels(p.minDistanceUnit, 0, width, height, p.minDistance), 0.0f);
  // NaN survives the std::max above, so it is replaced by 0, which turns the spacing off.
  Spacing spacing(std::isnan(d) ? 0.0f : d, width, height);
  // Draws size first and intensity second, in separate statements so the order is fixed. The
  // centre is then recorded for later distance checks, so callers test too_close before calling
  // this.
  const auto place = [&](float x, float y, float intensity_factor) {
    const float size = law.draw(uniform(rng));
    const float intensity = (0.6f + 0.4f * uniform(rng)) * intensity_factor;
    out.push_back({x, y, size / 2, intensity});
    spacing.add(x, y);
  };
  const float w = float(width), h = float(height);
  if (p.placement == "highlights") {
    // The loop below indexes the pixels directly, so a buffer of the wrong length yields no
    // sparkles.
    if (pixels.size() != size_t(width) * height * 4) return out;
    const float t = unit(p.highlightThreshold);
    for (std::uint32_t slot = 0; slot < count; ++slot) {
      float x = 0, y = 0;
      bool accepted = false;
      // Up to 50 candidates per sparkle. Dark or crowded ones are skipped; the others are accepted
      // more often the brighter they are.
      for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        x = w * uniform(rng), y = h * uniform(rng);
        // Rounding can make x equal the width or y the height, so both indices are held to the
        // last pixel.
        const size_t i = (size_t(std::min(std::uint32_t(y), height - 1)) * width + std::min(std::uint32_t(x), width - 1)) * 4;
        const float luma = (0.299f * pixels[i] + 0.587f * pixels[i + 1] + 0.114f * pixels[i + 2]) / 255.0f;
        if (luma < t || spacing.too_close(x, y)) continue;
        // With a threshold of 0.8, a pixel of brightness 0.9 is accepted with a chance of 0.1 /
        // 0.2 = 0.5. The floor of 0.001 avoids dividing by 0 when the threshold is 1.
        const float chance = std::clamp((luma - t) / std::max(1 - t, 0.001f), 0.0f, 1.0f);
        accepted = uniform(rng) < chance;
      }
      // When no candidate was accepted, the last one is still used at half intensity, unless it
      // breaks the spacing.
      if (spacing.too_close(x, y)) continue;
      place(x, y, accepted ? 1.0f : 0.5f);
    }
  } else if (p.placement == "evenGrid") {
    // Sized so that the cells roughly match the count: 100 sparkles on 1000 x 1000 pixels give
    // 100-pixel cells, ten by ten, with at most one sparkle in each.
    const float cell = std::max(std::sqrt(w * h / float(std::max(count, 1u))), 2.0f);
    const auto cols = std::uint32_t(std::ceil(w / cell)), rows = std::uint32_t(std::ceil(h / cell));
    for (std::uint32_t r = 0; r < rows && out.size() < count; ++r)
      for (std::uint32_t c = 0; c < cols && out.size() < count; ++c) {
        const float x = (float(c) + uniform(rng)) * cell, y = (float(r) + uniform(rng)) * cell;
        // Edge cells may reach past the frame, so centres falling outside are dropped. The two
        // position draws are used up even then.
        if (x < 0 || x >= w || y < 0 || y >= h || spacing.too_close(x, y)) continue;
        place(x, y, 1);
      }
  } else {
    for (std::uint32_t n = 0; n < count; ++n) {
      float x = w * uniform(rng), y = h * uniform(rng);
      if (spacing.active()) {
        int attempt = 1;
        for (; spacing.too_close(x, y) && attempt < 32; ++attempt) x = w * uniform(rng), y = h * uniform(rng);
        // After 32 crowded candidates the frame is taken as full, and placement ends instead of
        // going on to the next sparkle.
        if (spacing.too_close(x, y)) break;
      }
      place(x, y, 1);
    }
  }
  return out;
}

// Sorts the sparkles into cells by counting. cell_offsets holds a start and a count for every
// cell, and cell_indices lists sparkle numbers cell by cell.
gpu::SparkleGrid bin_sparkles(const std::vector<gpu::Sparkle>& sparkles, std::uint32_t width, std::uint32_t height) {
  gpu::SparkleGrid g;
  float largest = 1;
  for (const auto& s : sparkles) largest = std::max(largest, s[2]);
  // Entry 2 is the radius. With cells at least as large as the largest radius, a sparkle reaches
  // no further than the cells next to its own.
  g.cell_size = std::max({std::ceil(largest), 1.0f, least_cell(width, height)});
  g.width = std::max<std::uint32_t>(std::uint32_t(std::ceil(float(width) / g.cell_size)), 1);
  g.height = std::max<std::uint32_t>(std::uint32_t(std::ceil(float(height) / g.cell_size)), 1);
  g.list = sparkles;
  const size_t cells = size_t(g.width) * g.height;
  std::vector<std::uint32_t> cell_of(sparkles.size()), counts(cells, 0);
  for (size_t i = 0; i < sparkles.size(); ++i) {
    const int col = std::clamp(int(std::floor(sparkles[i][0] / g.cell_size)), 0, int(g.width) - 1);
    const int row = std::clamp(int(std::floor(sparkles[i][1] / g.cell_size)), 0, int(g.height) - 1);
    cell_of[i] = std::uint32_t(col) + std::uint32_t(row) * g.width;
    ++counts[cell_of[i]];
  }
  g.cell_offsets.resize(cells * 2);
  std::vector<std::uint32_t> next(cells);
  std::uint32_t start = 0;
  // Running totals turn counts into starts. Sparkles in cells 1, 0 and 1 give counts 1 and 2,
  // starts 0 and 1, and the index list 1, 0, 2.
  for (size_t c = 0; c < cells; ++c) {
    g.cell_offsets[c * 2] = start, g.cell_offsets[c * 2 + 1] = counts[c];
    next[c] = start;
    start += counts[c];
  }
  g.cell_indices.resize(sparkles.size());
  // next moves on with each entry written, so sparkles within a cell keep their list order.
  for (size_t i = 0; i < sparkles.size(); ++i) g.cell_indices[next[cell_of[i]]++] = std::uint32_t(i);
  return g;
}

std::array<float, 3> parse_sparkle_color(std::string_view text) { return optics::parse_hex_rgb_or_white(text); }

// The inverse of SizeLaw::draw: gives the u that would produce this diameter. For a range of 6 to
// 14 about 10, a diameter of 8 gives 2 * 2 / 32 = 0.125. Diameters outside the range are held to 0
// or 1, and a range of no width gives 0.5.
float sparkle_size_draw(float diameter, std::uint32_t width, std::uint32_t height, const SparkleParameters& p) {
  const SizeLaw law(width, height, p);
  const float span = law.hi - law.lo;
  if (std::abs(span) < 1e-6f) return 0.5f;
  const float mode = std::clamp((law.g - law.lo) / span, 0.0f, 1.0f);
  if (diameter <= law.g) {
    const float below = span * (law.g - law.lo);
    if (std::abs(below) < 1e-6f) return mode;
    const float v = std::max(diameter - law.lo, 0.0f);
    return std::clamp(v * v / below, 0.0f, mode);
  }
  const float above = span * (law.hi - law.g);
  if (std::abs(above) < 1e-6f) return mode;
  const float v = std::max(law.hi - diameter, 0.0f);
  return std::clamp(1 - v * v / above, mode, 1.0f);
}

Result<Bytes> apply_sparkle_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const SparkleParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Sparkle: buffer length " + std::to_string(pixels.size()) + " does not match " + std::to_string(width) +
               "x" + std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  if (width == 0 || height == 0) return pixels;
  const std::vector<gpu::Sparkle> sparkles = place_sparkles(pixels, width, height, parameters);
  static std::atomic<bool> dispatched{false};
  // exchange sets the flag and returns its old value in one step, so even with several threads
  // just one call logs at info level.
  const bool first = !dispatched.exchange(true);
  const std::initializer_list<log::Field> fields{{"density", double(parameters.density)},
                                                 {"sparkle_count", std::uint64_t(sparkles.size())},
                                                 {"width", width},
                                                 {"height", height},
                                                 {"event", first ? "first_dispatch" : "dispatch"}};
  if (first)
    log::info("quorvane::effects::sparkle", "sparkle effect dispatched", fields);
  else
    log::debug("quorvane::effects::sparkle", "sparkle dispatch", fields);
  const gpu::SparkleGrid grid = bin_sparkles(sparkles, width, height);
  const auto colour = parse_sparkle_color(parameters.color);
  // Any other shape text, including a misspelt one, selects 0.
  const std::uint32_t shape = parameters.shape == "star6" ? 1 : parameters.shape == "cross8" ? 2 : parameters.shape == "dot" ? 3 : 0;
  // Brightness is tested for NaN because std::clamp would pass it on; otherwise it is held to
  // 0..4.
  const gpu::SparkleParams block{.width = width,
                                 .height = height,
                                 .grid_width = grid.width,
                                 .grid_height = grid.height,
                                 .cell_size = std::max(grid.cell_size, 1.0f),
                                 .sparkle_count = std::uint32_t(sparkles.size()),
                                 .shape = shape,
                                 .intensity_scale = std::isnan(parameters.brightness)
                                                        ? 0.0f
                                                        : std::clamp(parameters.brightness, 0.0f, 4.0f),
                                 .color_r = colour[0],
                                 .color_g = colour[1],
                                 .color_b = colour[2],
                                 .angle = parameters.angle * 0.017453292f};
  // Input and output are separate buffers of packed words, so rows already drawn do not alter the
  // source that later rows read.
  const std::vector<std::uint32_t> in = optics::layer_words(pixels);
  std::vector<std::uint32_t> out(in.size());
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::sparkle_cpu_rows(block, grid, in.data(), out.data(), y0, y1);
  });
  return optics::layer_bytes(out);
}

}  // namespace qv::effects
