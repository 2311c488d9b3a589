/*
 * Works out a target size from a percentage, the original size or fixed sides, then brings an RGBA
 * image to it. With fitToSize the picture is resampled to fill the target; otherwise it keeps its
 * scale and is centred on a canvas of that size, with the border filled by mode.
 * resize_to_resolution ties these together: the target size first, an early return when nothing
 * changes, then a length check ahead of either route. The helpers below rely on that check and do
 * not test the buffer length themselves.
 */
#include "effects/transform/resolution.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/field_index.hpp"
#include "effects/hex_color.hpp"
#include "effects/row_loops.hpp"
#include "effects/transform/warp_taps.hpp"
#include "gpu/triangle_resize.hpp"
#include "image/lanczos_resize.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ResolutionParameters*) {
  using R = ResolutionParameters;
  // Width and height are integers and are read leniently, unlike the other fields.
  static const json::RecordDesc d = json::record<R>(
      "ResolutionParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::percentage>("percentage").defaulted(),
       json::lenient<&R::width>("width").defaulted(), json::lenient<&R::height>("height").defaulted(),
       json::field<&R::lockAspect>("lockAspect").defaulted(),
       json::field<&R::aspectRatioPreset>("aspectRatioPreset").defaulted(),
       json::field<&R::aspectOrientation>("aspectOrientation").defaulted(),
       json::field<&R::filter>("filter").defaulted(), json::field<&R::fitToSize>("fitToSize").defaulted(),
       json::field<&R::fillMode>("fillMode").defaulted(), json::field<&R::fillColor>("fillColor").defaulted()});
  return d;
}

Result<ResolutionParameters, json::JsonError> resolution_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ResolutionParameters>(parameters);
}

std::size_t identify_resolution_field(std::string_view key) { return document::field_index<ResolutionParameters>(key); }

namespace {

constexpr double kLargestSide = 16384;

// Rounded half away from zero and at least 1; huge or no numbers are held before the conversion.
double side_at_least_one(double v) { return std::max(std::round(std::clamp(v, 0.0, 1e12)), 1.0); }

// The setting is a factor, not a number out of a hundred: 0.5 halves the sides, and the range is
// 0.01 to 3. NaN fails the first comparison and gives 0.01.
float factor_of(float percentage) { return percentage > 0.01f ? (percentage < 3.0f ? percentage : 3.0f) : 0.01f; }

// The fill colour: white space trimmed, every leading "#" dropped, then eight or six hex digits;
// anything else is opaque black.
Rgba8 fill_colour(std::string_view text) {
  const auto c = parse_hex_color_rgba_or_black(text);
  Rgba8 out{};
  // Rounded to the nearest byte, so 0.5 becomes 127.5 and then 128.
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
  return out;
}

std::vector<std::uint32_t> words_of(const Bytes& pixels, std::size_t count) {
  std::vector<std::uint32_t> words(count);
  // Copying avoids reading the byte buffer through a wider pointer type. The buffer must hold at
  // least count * 4 bytes.
  std::memcpy(words.data(), pixels.data(), count * 4);
  return words;
}

Bytes bytes_of(const std::vector<std::uint32_t>& words) {
  Bytes out(words.size() * 4);
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}

// The nearest resize kernel's pick (the pixel under each output centre, in single precision, as
// gpu::resize_cpu takes it), over rows in parallel with the columns' picks made once.
Bytes nearest(const Bytes& pixels, std::uint32_t w, std::uint32_t h, ResolutionSize to) {
  // Needs w and h of at least 1, or the "- 1" limits below would wrap around. Going from 4 columns
  // to 2, the step is 2 and the picks are columns 1 and 3.
  const float sx = float(w) / float(to.width), sy = float(h) / float(to.height);
  std::vector<std::uint32_t> columns(to.width);
  for (std::uint32_t x = 0; x < to.width; ++x)
    columns[x] = std::min(std::uint32_t(std::floor((float(x) + 0.5f) * sx)), w - 1);
  Bytes out(std::size_t(to.width) * to.height * 4);
  // Rows can run in parallel because each one writes only its own stretch of the output and the
  // column table is no longer changed.
  for_each_row(to.height, [&](std::uint32_t y) {
    const std::uint32_t from = std::min(std::uint32_t(std::floor((float(y) + 0.5f) * sy)), h - 1);
    const std::uint8_t* src = pixels.data() + std::size_t(from) * w * 4;
    std::uint8_t* dst = out.data() + std::size_t(y) * to.width * 4;
    for (std::uint32_t x = 0; x < to.width; ++x) std::memcpy(dst + std::size_t(x) * 4, src + std::size_t(columns[x]) * 4, 4);
  });
  return out;
}

Bytes resample(const Bytes& pixels, std::uint32_t w, std::uint32_t h, ResolutionSize to, const std::string& filter) {
  if (filter == "nearest") return nearest(pixels, w, h, to);
  // Any name other than "nearest", "bilinear" and "triangle" falls to Lanczos; the last two mean
  // the same filter.
  if (filter != "bilinear" && filter != "triangle") return lanczos3_resize_rgba(pixels, w, h, to.width, to.height);
  const auto in = words_of(pixels, std::size_t(w) * h);
  std::vector<std::uint32_t> out(std::size_t(to.width) * to.height);
  gpu::triangle_resize_cpu({w, h, to.width, to.height}, in.data(), out.data());
  return bytes_of(out);
}

// The picture 1:1 on the canvas, centred (cropped evenly where it is larger), the border by mode.
Bytes place_on_canvas(const Bytes& pixels, std::uint32_t w, std::uint32_t h, ResolutionSize canvas,
                      const ResolutionParameters& p) {
  const std::int64_t sw = std::max<std::uint32_t>(w, 1), sh = std::max<std::uint32_t>(h, 1);
  // Signed, since the offset is negative where the picture is larger than the canvas. An odd
  // difference is split unevenly: a picture of 103 on a canvas of 100 gives -3 / 2 = -1, losing
  // one column on the left and two on the right.
  const std::int64_t ox = (std::int64_t(canvas.width) - sw) / 2, oy = (std::int64_t(canvas.height) - sh) / 2;
  const Rgba8 fill = fill_colour(p.fillColor);
  // "solid" also ends up as Transparent here, but its border pixels are filled before the edge
  // rule is consulted.
  const WarpEdge edge = p.fillMode == "clamp" ? WarpEdge::Clamp : p.fillMode == "mirror" ? WarpEdge::Mirror
                                                                                          : WarpEdge::Transparent;
  const bool solid = p.fillMode == "solid", empty = w == 0 || h == 0;
  // Zeroed so that any pixel skipped below is already transparent.
  Bytes out(std::size_t(canvas.width) * canvas.height * 4, 0);
  for_each_row(canvas.height, [&](std::uint32_t y) {
    std::uint8_t* row = out.data() + std::size_t(y) * canvas.width * 4;
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      std::int64_t sx = std::int64_t(x) - ox, sy = std::int64_t(y) - oy;
      std::uint8_t* dst = row + std::size_t(x) * 4;
      // With no source pixel to read, the canvas stays transparent whatever the fill mode.
      if (empty) continue;
      const bool inside = sx >= 0 && sx < sw && sy >= 0 && sy < sh;
      if (!inside && solid) {
        std::copy(fill.begin(), fill.end(), dst);
        continue;
      }
      if (!inside) {
        // The edge rule maps a place outside the picture to one inside it, or to nothing, in which
        // case the pixel stays transparent. Both axes are resolved, as a border pixel may lie
        // outside on just one of them.
        const auto rx = resolve_edge(sx, sw, edge), ry = resolve_edge(sy, sh, edge);
        if (!rx || !ry) continue;
        sx = *rx, sy = *ry;
      }
      std::copy_n(pixels.data() + (std::size_t(sy) * w + std::size_t(sx)) * 4, 4, dst);
    }
  });
  return out;
}

}  // namespace

// Unknown modes behave as a percentage of the current size. "original" applies the percentage to
// the original size, while "fixed" ignores it and uses the render scale.
ResolutionSize resolution_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t original_width,
                                      std::uint32_t original_height, const ResolutionParameters& p,
                                      float render_scale) {
  double bw = width, bh = height, factor = factor_of(p.percentage);
  if (p.mode == "original") {
    bw = std::max<std::uint32_t>(original_width, 1), bh = std::max<std::uint32_t>(original_height, 1);
  } else if (p.mode == "fixed") {
    bw = std::max<std::uint32_t>(p.width, 1);
    // With the aspect locked, the height setting is ignored and derived from the input: width 1280
    // for a 1920 x 1080 picture gives 720. An input with a zero side has no ratio, so the height
    // setting is used after all.
    bh = p.lockAspect && width != 0 && height != 0 ? std::round(bw / (double(width) / double(height))) : p.height;
    bh = std::max(bh, 1.0);
    // Only a finite, positive render scale counts; anything else leaves the fixed size as it is.
    factor = std::isfinite(render_scale) && render_scale > 0 ? render_scale : 1.0;
  }
  double tw = side_at_least_one(bw * factor), th = side_at_least_one(bh * factor);
  // Both sides shrink by one factor to keep the proportions: 20000 x 10000 is scaled by 0.8192 to
  // 16384 x 8192. The lower bound matters for thin pictures, where 100000 x 1 would otherwise
  // round its short side to 0.
  if (const double larger = std::max(tw, th); larger > kLargestSide) {
    const double k = kLargestSide / larger;
    tw = std::clamp(std::round(tw * k), 1.0, kLargestSide), th = std::clamp(std::round(th * k), 1.0, kLargestSide);
  }
  return {std::uint32_t(tw), std::uint32_t(th)};
}

Result<CpuEffectOutput> resize_to_resolution(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t original_width, std::uint32_t original_height,
                                             const ResolutionParameters& p, float render_scale) {
  const ResolutionSize to = resolution_target_size(width, height, original_width, original_height, p, render_scale);
  if (to.width == width && to.height == height) return CpuEffectOutput{pixels, width, height};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (p.fitToSize) {
    // An empty picture is an error here, because resampling needs at least one source pixel; the
    // canvas route below accepts one.
    if (pixels.size() < expected || width == 0 || height == 0)
      return Err{std::string("Resolution: failed to read input image data")};
    // A longer buffer is accepted, but its tail is cut off so the resampler gets exactly width *
    // height * 4 bytes.
    const Bytes whole = pixels.size() == expected ? pixels : Bytes(pixels.begin(), pixels.begin() + expected);
    return CpuEffectOutput{resample(whole, width, height, to, p.filter), to.width, to.height};
  }
  // The canvas copies pixels by place: a short buffer would be read past its end.
  if (pixels.size() < expected) return Err{std::string("Resolution: failed to read input image data")};
  return CpuEffectOutput{place_on_canvas(pixels, width, height, to, p), to.width, to.height};
}

Result<CpuEffectOutput> run_resolution_effect(const CpuEffectCall& call, const ResolutionParameters& parameters) {
  // The call's reference size serves as the original size for the "original" mode.
  return resize_to_resolution(call.pixels, call.width, call.height, call.reference_width, call.reference_height,
                              parameters, call.render_scale);
}

}  // namespace qv::effects
