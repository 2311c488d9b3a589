/*
 * Divides the image into a grid of blocks and paints each with one colour. Settings are first
 * resolved into a grid in pixels, then each axis is cut into spans by pixel centres, and both the
 * GPU tables and the CPU pass are derived from those spans. The GPU handles centre and mean
 * sampling when the blocks are small enough; median, oversized blocks and a failed GPU run go to
 * the CPU. The helpers count on a non-empty image and block sizes of at least 1, which the entry
 * point and the grid step ensure.
 */
#include "effects/data_corruption/pixelate.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/length_units.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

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

namespace {

// The largest block whose channel sums fit 32 bits on the GPU (2^32 / 255 pixels).
constexpr std::uint64_t kMaxGpuBlockPixels = 16843009;

// Converts to an integer only once the value is known to lie between 0 and the limit, since an
// out-of-range float conversion is undefined. The negated test sends NaN to 0 along with
// negatives.
std::uint32_t pixel_floor(float v, std::uint32_t limit) {
  if (!(v > 0)) return 0;
  return v >= float(limit) ? limit : std::uint32_t(v);
}

// The block's pixel range [lo, hi) along one axis, clipped to the image.
std::pair<std::uint32_t, std::uint32_t> touched(float origin, float size, std::uint32_t n) {
  // Rounds outwards, so partly covered pixels count: origin -1.5 with size 4 in 10 pixels covers
  // [-2, 3) and is clipped to [0, 3). Neighbouring blocks of fractional size may therefore sample
  // the same edge pixel.
  const std::uint32_t lo = pixel_floor(std::floor(origin), n);
  const float end = std::ceil(origin + size);
  return {lo, pixel_floor(end, n)};
}

// Needs n above 0, or n - 1 wraps. A block cut off by the edge can have its centre outside: origin
// 8, size 4, n 10 gives 10, held to 9.
std::uint32_t centre_pixel(float origin, float size, std::uint32_t n) {
  return std::min(n - 1, pixel_floor(size * 0.5f + origin, n));
}

using Colour = std::uint32_t;

// Channel 0 goes in the lowest byte. Nothing is masked, so each value must be at most 255.
Colour pack(const std::array<std::uint64_t, 4>& c) {
  return Colour(c[0]) | Colour(c[1]) << 8 | Colour(c[2]) << 16 | Colour(c[3]) << 24;
}

Colour block_colour(const Bytes& px, std::uint32_t w, std::uint32_t h, const AxisSpan& col, const AxisSpan& row,
                    const PixelateGrid& g) {
  const auto [xlo, xhi] = touched(col.origin, g.block_width, w);
  const auto [ylo, yhi] = touched(row.origin, g.block_height, h);
  // An empty range gives transparent black and also keeps the mean below from dividing by zero.
  if (xhi <= xlo || yhi <= ylo) return 0;
  auto at = [&](std::uint64_t x, std::uint64_t y) { return &px[(y * w + x) * 4]; };
  if (g.sample == PixelateSampleMode::Centre) {
    const std::uint8_t* p = at(centre_pixel(col.origin, g.block_width, w), centre_pixel(row.origin, g.block_height, h));
    return pack({p[0], p[1], p[2], p[3]});
  }
  // Sums and counts are 64-bit: a block of a large canvas can exceed 2^32 / 255 pixels.
  const std::uint64_t count = std::uint64_t(xhi - xlo) * (yhi - ylo);
  if (g.sample == PixelateSampleMode::Mean) {
    std::array<std::uint64_t, 4> sum{};
    for (std::uint64_t y = ylo; y < yhi; ++y)
      for (std::uint64_t x = xlo; x < xhi; ++x)
        for (int c = 0; c < 4; ++c) sum[c] += at(x, y)[c];
    // Integer division rounds down: two pixels summing to 511 give 255.
    for (auto& v : sum) v /= count;
    return pack(sum);
  }
  // One histogram per channel, so the medians are independent and may combine into a colour no
  // pixel of the block has.
  std::array<std::array<std::uint64_t, 256>, 4> hist{};
  for (std::uint64_t y = ylo; y < yhi; ++y)
    for (std::uint64_t x = xlo; x < xhi; ++x)
      for (int c = 0; c < 4; ++c) ++hist[c][at(x, y)[c]];
  std::array<std::uint64_t, 4> median{};
  for (int c = 0; c < 4; ++c) {
    std::uint64_t seen = 0;
    // Stops at the first value whose running count exceeds half. With an even count this is the
    // upper median: 10, 20, 30, 40 needs more than 2 seen and gives 30.
    for (int v = 0; v < 256; ++v)
      if ((seen += hist[c][v]) > count / 2) {
        median[c] = std::uint64_t(v);
        break;
      }
  }
  return pack(median);
}

// Every block of the grid fits the GPU's 32-bit sums.
bool blocks_fit_gpu(const PixelateGrid& g) {
  // The extra pixel covers a fractional origin: size 2.5 at 0.75 touches pixels 0 to 3, four in
  // all. A square block of 4103 passes (4104 squared is 16842816), one of 4104 does not. The size
  // is not clipped to the image, so the test errs towards the CPU.
  const double w = std::ceil(double(g.block_width)) + 1, h = std::ceil(double(g.block_height)) + 1;
  return w * h <= double(kMaxGpuBlockPixels);
}

Bytes pixelate_cpu(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const PixelateGrid& g) {
  const AxisSpans cols = build_spans(w, g.offset_x, g.block_width);
  const AxisSpans rows = build_spans(h, g.offset_y, g.block_height);
  std::vector<std::vector<Colour>> colours(rows.spans.size());
  // Colours are finished for all blocks before painting starts. Each task fills only its own row's
  // vector, so no locking is needed.
  tbb::parallel_for(std::size_t(0), rows.spans.size(), [&](std::size_t r) {
    colours[r].reserve(cols.spans.size());
    for (const AxisSpan& c : cols.spans) colours[r].push_back(block_colour(pixels, w, h, c, rows.spans[r], g));
  });
  Bytes out(pixels.size(), 0);
  // Tasks write separate image lines and only read the colours. The column spans cover every x
  // exactly once, so no pixel is left unpainted.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& range) {
    for (std::uint32_t y = range.begin(); y < range.end(); ++y) {
      const std::vector<Colour>& row = colours[rows.index[y]];
      std::uint8_t* line = &out[std::size_t(y) * w * 4];
      for (std::size_t j = 0; j < cols.spans.size(); ++j)
        for (std::uint32_t x = cols.spans[j].first; x < cols.spans[j].end; ++x)
          for (int c = 0; c < 4; ++c) line[std::size_t(x) * 4 + c] = std::uint8_t(row[j] >> (8 * c));
    }
  });
  return out;
}

}  // namespace

PixelateGrid pixelate_gpu_params(const PixelateParameters& p, std::uint32_t width, std::uint32_t height) {
  PixelateGrid g;
  auto at_least_one = [](float v) { return v >= 1 ? v : 1.0f; };  // NaN gives 1
  g.block_width = at_least_one(is_percent_unit(p.blockWidthUnit) ? p.blockWidth * float(width) / 100.0f : p.blockWidth);
  // With the aspect locked, the height setting and its unit are ignored: width 16 and aspect 2
  // give height 8. The 0.01 floor prevents division by zero or a negative aspect.
  if (p.lockAspect)
    g.block_height = at_least_one(g.block_width / std::max(p.pixelAspect, 0.01f));
  else
    g.block_height =
        at_least_one(is_percent_unit(p.blockHeightUnit) ? p.blockHeight * float(height) / 100.0f : p.blockHeight);
  g.offset_x = p.offsetX, g.offset_y = p.offsetY;
  g.sample = p.sample == "centre" || p.sample == "center" ? PixelateSampleMode::Centre
             : p.sample == "median"                       ? PixelateSampleMode::Median
                                                          : PixelateSampleMode::Mean;
  return g;
}

// Cuts 0..n into runs of pixels whose centres share a cell. For n 10, offset 1, size 4 the spans
// are [0,1), [1,5), [5,9), [9,10) with origins -3, 1, 5, 9; the first origin lies outside the
// image because that block is cut off.
AxisSpans build_spans(std::uint32_t n, float offset, float size) {
  AxisSpans s;
  s.index.resize(n);
  // The block of a pixel's centre; a far offset saturates rather than wrapping.
  auto cell_of = [&](std::uint32_t p) {
    const float c = std::floor((float(p) + 0.5f - offset) / size);
    return std::isnan(c) ? 0.0f : std::clamp(c, -2147483648.0f, 2147483520.0f);
  };
  for (std::uint32_t p = 0; p < n;) {
    const float cell = cell_of(p);
    std::uint32_t end = p + 1;
    while (end < n && cell_of(end) == cell) ++end;
    // Must run before the push, while the span count still equals the index of the span about to
    // be added.
    for (std::uint32_t q = p; q < end; ++q) s.index[q] = std::uint32_t(s.spans.size());
    s.spans.push_back({p, end, offset + size * cell});
    p = end;
  }
  return s;
}

// Spreads the span data out so that each pixel finds its block's sampling range and centre
// directly. The values come from the same helpers as the CPU pass, which keeps both in step.
std::vector<gpu::AxisCell> build_axis_lut(std::uint32_t n, float offset, float size) {
  const AxisSpans s = build_spans(n, offset, size);
  std::vector<gpu::AxisCell> cells(n);
  for (const AxisSpan& span : s.spans) {
    const auto [lo, hi] = touched(span.origin, size, n);
    const gpu::AxisCell cell{lo, hi, centre_pixel(span.origin, size, n), span.first};
    for (std::uint32_t p = span.first; p < span.end; ++p) cells[p] = cell;
  }
  return cells;
}

Result<Bytes> run_pixelate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const PixelateParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Pixelate: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  // Comes before any grid work because the centre lookup needs at least one pixel on each axis.
  if (width == 0 || height == 0) return pixels;
  const PixelateGrid g = pixelate_gpu_params(parameters, width, height);
  log::trace("skelvarin::pixelate", "resolved pixelate block size in px",
             {{"bw", double(g.block_width)}, {"bh", double(g.block_height)}, {"lock_aspect", parameters.lockAspect}});
  if (g.sample != PixelateSampleMode::Median && blocks_fit_gpu(g)) {
    const auto cols = build_axis_lut(width, g.offset_x, g.block_width);
    const auto rows = build_axis_lut(height, g.offset_y, g.block_height);
    const gpu::PixelateParams params{width, height, g.sample == PixelateSampleMode::Centre ? 1u : 0u, 0};
    // A failed kernel run is not reported; control falls through to the CPU pass below.
    if (auto out = gpu::run_pixelate_kernel(params, pixels, cols, rows); out.ok()) return std::move(*out);
  }
  return pixelate_cpu(pixels, width, height, g);
}

}  // namespace qv::effects
