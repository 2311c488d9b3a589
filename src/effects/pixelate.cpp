/*
 * Replaces the blocks of an RGBA image with one colour apiece. The parameters resolve to a grid in
 * pixels, the grid to column and row spans, and each pairing of a row span with a column span gets
 * a colour that is then written over its pixels. Colours are read from a private copy of the
 * input, never from the output, so the order in which blocks finish cannot change the result. Rows
 * of blocks run in parallel without locks because their output bytes do not overlap.
 */
#include "effects/pixelate.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "effects/length_units.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

float at_least_one(float v) { return v >= 1.0f ? v : 1.0f; }  // NaN too

// The pixels [lo, hi) that a block's area touches along an axis of n pixels.
std::pair<std::uint32_t, std::uint32_t> touched(const AxisSpan& s, float size, std::uint32_t n) {
  // Clamping comes before the cast because converting a negative or too large double to unsigned
  // is undefined. With origin 2.5 and size 4 the range is [2, 7), one pixel more than the span [2,
  // 6) that gets painted.
  const double lo = std::clamp(std::floor(double(s.origin)), 0.0, double(n));
  const double hi = std::clamp(std::ceil(double(s.origin) + double(size)), 0.0, double(n));
  return {std::uint32_t(lo), std::uint32_t(hi)};
}

// The pixel at a block's centre along an axis: truncated, held to the axis.
std::uint32_t centre_of(const AxisSpan& s, float size, std::uint32_t n) {
  // Needs n of at least 1, or n - 1 wraps; the caller returns early on empty images. Origin 10 and
  // size 5 give 12.5, so pixel 12.
  return std::uint32_t(std::clamp(std::floor(double(size) * 0.5 + double(s.origin)), 0.0, double(n - 1)));
}

// One block's colour. Sums are 64-bit: a block of more than 2^32 / 255 pixels cannot wrap them.
std::uint32_t block_colour(const std::uint32_t* image, std::uint32_t w, std::uint32_t h, const AxisSpan& col,
                           const AxisSpan& row, const PixelateGrid& g) {
  const auto [xlo, xhi] = touched(col, g.block_width, w);
  const auto [ylo, yhi] = touched(row, g.block_height, h);
  // Leaving here on an empty area also keeps the division by count below from dividing by zero.
  if (xhi <= xlo || yhi <= ylo) return 0;
  if (g.sample_mode == 0)
    return image[std::size_t(centre_of(row, g.block_height, h)) * w + centre_of(col, g.block_width, w)];
  const std::uint64_t count = std::uint64_t(xhi - xlo) * (yhi - ylo);
  if (g.sample_mode == 1) {
    std::uint64_t sum[4] = {0, 0, 0, 0};
    for (std::uint32_t y = ylo; y < yhi; ++y)
      for (std::uint32_t x = xlo; x < xhi; ++x) {
        const std::uint32_t p = image[std::size_t(y) * w + x];
        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFFu;
      }
    std::uint32_t out = 0;
    // The mean is truncated, so 10 and 13 give 11. It cannot pass 255 and so stays within its own
    // byte of the packed pixel.
    for (int c = 0; c < 4; ++c) out |= std::uint32_t(sum[c] / count) << (8 * c);
    return out;
  }
  std::array<std::array<std::uint64_t, 256>, 4> histogram{};
  for (std::uint32_t y = ylo; y < yhi; ++y)
    for (std::uint32_t x = xlo; x < xhi; ++x) {
      const std::uint32_t p = image[std::size_t(y) * w + x];
      for (int c = 0; c < 4; ++c) ++histogram[c][(p >> (8 * c)) & 0xFFu];
    }
  // Values 10, 20, 30, 40 give half = 2; the running total passes 2 only at the third value, so
  // the result is 30. For three values half is 1 and the second is taken.
  const std::uint64_t half = count / 2;
  std::uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    std::uint64_t seen = 0;
    std::uint32_t v = 0;
    while (v < 255 && (seen += histogram[c][v]) <= half) ++v;  // the upper median for even counts
    out |= v << (8 * c);
  }
  return out;
}

}  // namespace

// The pointer only selects the overload and is never read. The table is built on the first call
// and shared afterwards.
const json::RecordDesc& record_desc(const PixelateParameters*) {
  using R = PixelateParameters;
  static const json::RecordDesc d = json::record<R>(
      "PixelateParameters",
      {json::field<&R::blockWidth>("blockWidth").defaulted(),
       json::field<&R::blockWidthUnit>("blockWidthUnit").defaulted(),
       json::field<&R::blockHeight>("blockHeight").defaulted(),
       json::field<&R::blockHeightUnit>("blockHeightUnit").defaulted(),
       json::field<&R::lockAspect>("lockAspect").defaulted(), json::field<&R::pixelAspect>("pixelAspect").defaulted(),
       json::field<&R::sample>("sample").defaulted(), json::field<&R::offsetX>("offsetX").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted()});
  return d;
}

Result<PixelateParameters, json::JsonError> pixelate_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelateParameters>(parameters);
}

PixelateGrid pixelate_gpu_params(const PixelateParameters& p, std::uint32_t width, std::uint32_t height) {
  PixelateGrid g;
  g.block_width = at_least_one(percent_length_to_pixels(p.blockWidthUnit, 1, width, height, p.blockWidth));
  // With the aspect locked the height follows the resolved width, so the width must come first and
  // the height's own value and unit are ignored. A width of 16 at aspect 2 gives 8. The 0.01 floor
  // keeps a zero or negative aspect from dividing badly.
  g.block_height = p.lockAspect ? g.block_width / std::max(p.pixelAspect, 0.01f)
                                : percent_length_to_pixels(p.blockHeightUnit, 2, width, height, p.blockHeight);
  g.block_height = at_least_one(g.block_height);
  g.offset_x = p.offsetX;
  g.offset_y = p.offsetY;
  // Text that is neither a centre spelling nor "median" falls to the mean.
  g.sample_mode = p.sample == "centre" || p.sample == "center" ? 0 : p.sample == "median" ? 2 : 1;
  return g;
}

// Groups neighbouring pixels whose centres fall in the same cell; size must be positive. The spans
// follow one another without gaps from 0 to n, which is what guarantees that every output pixel is
// written. For n = 10, offset 1 and size 4 they are [0, 1), [1, 5), [5, 9) and [9, 10).
std::vector<AxisSpan> build_spans(std::uint32_t n, float offset, float size) {
  auto cell = [&](std::uint32_t px) { return gpu::cpu::to_int(std::floor((float(px) + 0.5f - offset) / size)); };
  std::vector<AxisSpan> spans;
  for (std::uint32_t p = 0; p < n;) {
    const int c = cell(p);
    std::uint32_t end = p + 1;
    while (end < n && cell(end) == c) ++end;
    // The origin comes from the cell number, not the first pixel, so a block cut by the edge keeps
    // its true position: in that example the first span starts at -3.
    spans.push_back({p, end, offset + size * float(c)});
    p = end;
  }
  return spans;
}

Result<Bytes> run_pixelate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const PixelateParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Pixelate: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  if (width == 0 || height == 0) return pixels;
  const PixelateGrid g = pixelate_gpu_params(parameters, width, height);
  const std::vector<AxisSpan> cols = build_spans(width, g.offset_x, g.block_width);
  const std::vector<AxisSpan> rows = build_spans(height, g.offset_y, g.block_height);
  std::vector<std::uint32_t> image(std::size_t(width) * height);
  // Whole words let block_colour take channels by shifting. The copy back to bytes uses the same
  // layout, so channel order survives.
  std::memcpy(image.data(), pixels.data(), pixels.size());
  Bytes out(pixels.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t ri = r.begin(); ri != r.end(); ++ri)
      for (const AxisSpan& col : cols) {
        const std::uint32_t colour = block_colour(image.data(), width, height, col, rows[ri], g);
        for (std::uint32_t y = rows[ri].first; y < rows[ri].end; ++y)
          for (std::uint32_t x = col.first; x < col.end; ++x)
            std::memcpy(&out[(std::size_t(y) * width + x) * 4], &colour, 4);
      }
  });
  return out;
}

}  // namespace qv::effects
