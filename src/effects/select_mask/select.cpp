/*
 * Turns a list of regions into a one-byte-per-pixel selection mask (0 unselected, 255 selected)
 * and renders that mask onto a four-byte-per-pixel image. Parameters arrive from JSON through the
 * record descriptor, the one object kept between calls. Each region is rasterised on its own, as a
 * polygon, an edge-snapped polygon or a colour match around a seed, then merged in list order, so
 * a subtraction affects only what came before it. Inversion, feathering and rendering follow in
 * that order, and the source pixels are never modified.
 */
#include "effects/select_mask/select.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "effects/hex_color.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer only picks the overload. The descriptor is a function-local static, built on
// the first call and returned by reference afterwards.
const json::RecordDesc& record_desc(const SelectParameters*) {
  using R = SelectParameters;
  static const json::RecordDesc d = json::record<R>(
      "SelectParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::lenient<&R::tolerance>("tolerance").defaulted(),
       json::field<&R::contiguous>("contiguous").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::lenient<&R::feather>("feather").defaulted(), json::field<&R::fillColor>("fillColor").defaulted(),
       json::field<&R::antiAlias>("antiAlias").defaulted(), json::field<&R::magnetRadius>("magnetRadius").defaulted(),
       json::field<&R::edgeSensitivity>("edgeSensitivity").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::regions>("regions").defaulted(), json::field<&R::previewActive>("previewActive").defaulted()});
  return d;
}

Result<SelectParameters, json::JsonError> select_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SelectParameters>(parameters);
}

}  // namespace qv::effects

namespace qv::effects {

namespace {

using Mask = std::vector<std::uint8_t>;

// Nearest, halves away from zero, held to a range an index can take.
std::int64_t round_index(double v) {
  // Only NaN differs from itself; it must be caught here because clamp would pass it on and
  // converting it to an integer is undefined.
  if (!(v == v)) return 0;
  return std::int64_t(std::round(std::clamp(v, -4.0e18, 4.0e18)));
}

// Only the upper end is capped, so callers must pass values that are not negative.
std::uint8_t round_byte(double v) { return std::uint8_t(std::min(std::round(v), 255.0)); }

// Scanline fill with the even-odd rule. Points are fractions of the image size, and the last one
// joins back to the first. Fewer than three points select nothing.
Mask fill_polygon_mask(const std::vector<Point>& points, std::uint32_t width, std::uint32_t height) {
  Mask mask(std::size_t(width) * height, 0);
  if (points.size() < 3) return mask;
  std::vector<double> crossings;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are sampled at the pixel centre, so row 0 tests y = 0.5.
    const double yc = y + 0.5;
    crossings.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point& p0 = points[i];
      const Point& p1 = points[(i + 1) % points.size()];
      double xa = p0.x * width, ya = p0.y * height, xb = p1.x * width, yb = p1.y * height;
      if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
      // The half-open test counts a vertex shared by two edges once when the outline passes
      // through it, which keeps the crossings paired. It also rejects horizontal edges, where yb -
      // ya would be a zero divisor.
      if (ya <= yc && yc < yb) crossings.push_back(xa + (xb - xa) * (yc - ya) / (yb - ya));
    }
    std::sort(crossings.begin(), crossings.end());
    // Sorted crossings pair up as enter and leave, so an area the outline covers twice is left as
    // a hole.
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Columns floor(max(xl, 0)) up to trunc(max(xr, 0)), held to the row.
      const double xl = std::clamp(std::floor(std::max(crossings[k], 0.0)), 0.0, double(width));
      // Crossings at 1.2 and 3.7 fill columns 1 and 2; the right bound is exclusive.
      const double xr = std::clamp(std::trunc(std::max(crossings[k + 1], 0.0)), 0.0, double(width));
      for (std::size_t x = std::size_t(xl); x < std::size_t(xr); ++x) mask[std::size_t(y) * width + x] = 255;
    }
  }
  return mask;
}

// Selects pixels whose colour is close to the seed pixel's: across the whole image, or, when
// contiguous, only those reached from the seed through matching neighbours.
Mask magic_wand_mask(const Bytes& px, std::uint32_t width, std::uint32_t height, const SelectRegion& region) {
  Mask mask(std::size_t(width) * height, 0);
  if (width == 0 || height == 0) return mask;
  auto unit = [](double v) { return v == v ? std::clamp(v, 0.0, 1.0) : 0.0; };
  // Scaling by width - 1 keeps the seed inside the image: 0.5 on a width of 4 gives 1.5, which
  // rounds to column 2. NaN becomes 0.
  const std::size_t sx = std::size_t(std::round(unit(region.seedX) * (width - 1)));
  const std::size_t sy = std::size_t(std::round(unit(region.seedY) * (height - 1)));
  const std::uint8_t* ref = px.data() + (sy * width + sx) * 4;
  const std::int64_t t = std::min<std::uint32_t>(region.tolerance, 255);
  auto matches = [&](std::size_t i) {
    const std::uint8_t* c = px.data() + i * 4;
    std::int64_t d = 0;
    for (int k = 0; k < 3; ++k) d += (std::int64_t(c[k]) - ref[k]) * (std::int64_t(c[k]) - ref[k]);
    // Comparing squares avoids a root. With tolerance 10, channel differences of 6, 8 and 0 sum to
    // 100 and match, while 6, 8 and 1 give 101 and do not. Alpha is ignored.
    return d <= t * t;
  };
  if (!region.contiguous) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mask.size()), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i)
        if (matches(i)) mask[i] = 255;
    });
    return mask;
  }
  // Pixels are flagged when queued, not when visited, so each enters the queue at most once, even
  // if it then fails to match.
  std::vector<bool> queued(mask.size(), false);
  std::deque<std::size_t> queue{sy * width + sx};
  queued[queue.front()] = true;
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    if (!matches(i)) continue;
    mask[i] = 255;
    const std::size_t x = i % width, y = i / width;
    auto push = [&](std::size_t j) {
      if (!queued[j]) queued[j] = true, queue.push_back(j);
    };
    // Spreads to the four side neighbours only; the bounds tests stop a step from wrapping onto
    // the next row.
    if (x > 0) push(i - 1);
    if (x + 1 < width) push(i + 1);
    if (y > 0) push(i - width);
    if (y + 1 < height) push(i + width);
  }
  return mask;
}

// Each point moves to the strongest luminance edge within the radius (the first of equals).
std::vector<Point> snap_points_to_edges(const Bytes& px, std::uint32_t width, std::uint32_t height,
                                        const std::vector<Point>& points, double radius) {
  const std::size_t w = width, h = height;
  std::vector<float> luma(w * h), grad(w * h, 0.0f);
  for (std::size_t i = 0; i < luma.size(); ++i)
    luma[i] = 0.299f * px[i * 4] + 0.587f * px[i * 4 + 1] + 0.114f * px[i * 4 + 2];
  // Sobel gradient magnitude. The outermost pixels lack a full neighbourhood and keep 0, as does
  // any image under 3 pixels on a side.
  if (w >= 3 && h >= 3)
    for (std::size_t y = 1; y + 1 < h; ++y)
      for (std::size_t x = 1; x + 1 < w; ++x) {
        auto l = [&](std::size_t xx, std::size_t yy) { return luma[yy * w + xx]; };
        const float gx =
            l(x + 1, y - 1) + 2 * l(x + 1, y) + l(x + 1, y + 1) - l(x - 1, y - 1) - 2 * l(x - 1, y) - l(x - 1, y + 1);
        const float gy =
            l(x - 1, y + 1) + 2 * l(x, y + 1) + l(x + 1, y + 1) - l(x - 1, y - 1) - 2 * l(x, y - 1) - l(x + 1, y - 1);
        grad[y * w + x] = std::sqrt(gx * gx + gy * gy);
      }
  // The radius is cut to whole pixels and is at least 1, so 2.9 searches 2 pixels each way.
  const std::int64_t r = std::int64_t(std::clamp(std::trunc(std::max(radius, 1.0)), 1.0, 4.0e18));
  std::vector<Point> snapped;
  for (const Point& p : points) {
    const std::int64_t cx = round_index(p.x * (double(w) - 1)), cy = round_index(p.y * (double(h) - 1));
    // Each of the four is within +-8e18: no overflow.
    const std::int64_t x0 = std::max<std::int64_t>(cx - r, 0), x1 = std::min<std::int64_t>(cx + r, std::int64_t(w) - 1);
    const std::int64_t y0 = std::max<std::int64_t>(cy - r, 0), y1 = std::min<std::int64_t>(cy + r, std::int64_t(h) - 1);
    std::int64_t bx = -1, by = -1;
    // Starts below any gradient, so a window that overlaps the image always yields a pixel, and bx
    // stays -1 only when there is no overlap.
    float best = -1;
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x)
        if (grad[std::size_t(y) * w + std::size_t(x)] > best)
          best = grad[std::size_t(y) * w + std::size_t(x)], bx = x, by = y;
    if (bx < 0)
      snapped.push_back(p);  // the window misses the image: nothing to snap to
    else
      snapped.push_back(
          {double(bx) / double(std::max<std::size_t>(w - 1, 1)), double(by) / double(std::max<std::size_t>(h - 1, 1))});
  }
  return snapped;
}

// One box pass of 2r + 1 taps along `count` lines of `n` bytes, the edge bytes repeating; a
// running sum, so any radius costs the same.
void feather_lines(const Mask& in, Mask& out, std::size_t n, std::size_t stride, std::size_t count, std::size_t step,
                   std::uint64_t r) {
  // `stride` steps along a line and `step` moves between lines. `in` and `out` must be different
  // buffers, because the running sum still reads bytes behind the one just written.
  const std::int64_t last = std::int64_t(n) - 1;
  const double taps = 2.0 * double(r) + 1.0;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& lines) {
    for (std::size_t l = lines.begin(); l < lines.end(); ++l) {
      auto at = [&](std::int64_t j) {
        return double(in[l * step + std::size_t(std::clamp<std::int64_t>(j, 0, last)) * stride]);
      };
      // Capped so the index sums below cannot overflow; the weights still use the full r.
      const std::int64_t ri = std::int64_t(std::min<std::uint64_t>(r, std::uint64_t(1) << 40));
      double sum = double(r) * at(0);
      for (std::int64_t j = 0; j <= std::min(ri, last); ++j) sum += at(j);
      // With n = 3 and r = 5, the first window holds 5 repeats of the first byte, the 3 real bytes
      // and 3 repeats of the last, which makes the 11 taps.
      if (ri > last) sum += (double(r) - double(last)) * at(last);
      for (std::int64_t i = 0; i <= last; ++i) {
        out[l * step + std::size_t(i) * stride] = round_byte(sum / taps);
        // Slides the window by one. For bytes 0, 0, 255 and r = 1 the sums are 0, 255 and 510,
        // giving 0, 85 and 170.
        sum += at(i + ri + 1) - at(i - ri);
      }
    }
  });
}

// Blurs rows into a scratch mask, then columns back into `sel`.
void feather_selection(Mask& sel, std::uint32_t width, std::uint32_t height, std::uint64_t r) {
  if (sel.empty()) return;
  Mask tmp(sel.size());
  feather_lines(sel, tmp, width, 1, height, width, r);
  feather_lines(tmp, sel, height, width, width, 1, r);
}

// `px` must hold at least four bytes per mask entry. An unknown mode returns the copied pixels
// unchanged.
Bytes render_selection_output(const Bytes& px, const Mask& sel, std::string_view mode, std::string_view fill) {
  Bytes out(sel.size() * 4);
  std::copy(px.begin(), px.begin() + std::ptrdiff_t(out.size()), out.begin());
  const auto colour = parse_style_hex_color(fill, {255, 0, 0}, {255, 0, 0});
  const int kind = mode == "mask" ? 0 : mode == "fill" ? 1 : mode == "preview" ? 2 : mode == "cutout" ? 3 : 4;
  if (kind == 4) return out;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sel.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      std::uint8_t* o = out.data() + i * 4;
      const double x = sel[i] / 255.0;
      switch (kind) {
        case 0:
          o[0] = o[1] = o[2] = sel[i], o[3] = 255;
          break;
        case 1:
          for (int c = 0; c < 3; ++c) o[c] = round_byte((1 - x) * o[c] + x * colour[std::size_t(c)]);
          break;
        case 2: {
          // Unselected pixels are dimmed and tinted red: a grey of 100 becomes 114, 30, 30. Fully
          // selected ones keep their colour.
          const double y = x + (1 - x) * 0.3;
          o[0] = round_byte((1 - x) * 64 + (x + (1 - x) * 0.5) * o[0]);
          o[1] = round_byte(y * o[1]);
          o[2] = round_byte(y * o[2]);
        } break;
        default:
          // Scales the existing alpha, rounding down: 200 with a mask value of 128 gives 100.
          o[3] = std::uint8_t(unsigned(o[3]) * sel[i] / 255);
          break;
      }
    }
  });
  return out;
}

}  // namespace

Result<Bytes> apply_select_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const SelectParameters& p) {
  const std::size_t n = std::size_t(width) * height;
  // Dividing the buffer size avoids overflow in n * 4. Surplus bytes are accepted and dropped from
  // the output.
  if (pixels.size() / 4 < n) return Err{"Image buffer too small"};
  // With no regions, mode, invert and feather are not consulted: the preview dims the whole image,
  // and otherwise the pixels come back as they were.
  if (p.regions.empty()) {
    if (p.previewActive) return render_selection_output(pixels, Mask(n, 0), "preview", p.fillColor);
    return Bytes(pixels.begin(), pixels.begin() + std::ptrdiff_t(n * 4));
  }
  Mask sel(n, 0);
  // Any op other than "subtract" adds by taking the larger value. A leading subtract has no
  // effect, since the mask starts at 0. The magnet radius is a percentage of the shorter side: 2
  // on 800 by 600 searches 12 pixels.
  for (const SelectRegion& region : p.regions) {
    Mask m;
    if (region.regionType == "polygon")
      m = fill_polygon_mask(region.points, width, height);
    else if (region.regionType == "magnetic_polygon")
      m = fill_polygon_mask(
          snap_points_to_edges(pixels, width, height, region.points, p.magnetRadius * std::min(width, height) / 100),
          width, height);
    else if (region.regionType == "wand")
      m = magic_wand_mask(pixels, width, height, region);
    else
      continue;  // selects nothing
    for (std::size_t i = 0; i < n; ++i)
      sel[i] = region.op == "subtract" ? std::uint8_t(unsigned(sel[i]) * (255 - m[i]) / 255) : std::max(sel[i], m[i]);
  }
  if (p.invert)
    for (auto& v : sel) v = std::uint8_t(255 - v);
  // Two box runs give a tent-shaped falloff, smoother than the straight ramp of one.
  if (p.feather > 0)
    for (int run = 0; run < 2; ++run) feather_selection(sel, width, height, p.feather);
  // An active preview overrides the chosen mode.
  return render_selection_output(pixels, sel, p.previewActive ? "preview" : std::string_view(p.mode), p.fillColor);
}

}  // namespace qv::effects
