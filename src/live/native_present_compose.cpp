/*
 * Draws the native canvas picture on the CPU as premultiplied RGBA bytes, in two layers. The
 * surroundings cover the whole surface with background and grid and stay transparent over the
 * canvas rectangle; the rectangle's own pixels are the frame, sampled by nearest neighbour and
 * blended over a checkerboard. Both layers take the rectangle from the same rounding helper, so
 * for one size and look the hole and the pixels that fill it match exactly. Nothing is kept
 * between calls: earlier surroundings can be passed back in, and the comparison of two looks tells
 * whether they still apply.
 */
#include "live/native_present_compose.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/color_convert.hpp"

namespace qv {
namespace {

using Premultiplied = std::array<std::uint8_t, 4>;

// Non-finite components count as 0 and the rest are clamped to 0..1 before they become bytes.
// Colours are scaled by alpha before rounding: {1, 0.5, 0, 0.5} becomes {128, 64, 0, 128}.
Premultiplied premultiplied_of(const std::array<float, 4>& c) {
  auto unit = [](float v) { return std::clamp(std::isfinite(v) ? v : 0.f, 0.f, 1.f); };
  const float a = unit(c[3]);
  return {static_cast<std::uint8_t>(std::lround(unit(c[0]) * a * 255)),
          static_cast<std::uint8_t>(std::lround(unit(c[1]) * a * 255)),
          static_cast<std::uint8_t>(std::lround(unit(c[2]) * a * 255)), static_cast<std::uint8_t>(std::lround(a * 255))};
}

// v / 255 rounded to nearest, exact for v up to 255 * 255, without a division.
inline unsigned div255(unsigned v) {
  // The 128 rounds to nearest, and the second term makes up for shifting by 256 instead of
  // dividing by 255: 32640 becomes 32768, plus 128 is 32896, and the shift leaves 128.
  v += 128;
  return (v + (v >> 8)) >> 8;
}

// Source over destination, both premultiplied.
void blend_over(std::uint8_t* dst, const Premultiplied& src) {
  // No premultiplied colour exceeds its own alpha, so the source plus the kept share of the
  // destination is at most 255 and the cast cannot wrap.
  const unsigned keep = 255u - src[3];
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + div255(dst[i] * keep));
}

// Whether a pixel centre lies on a line of the grid; a line starts at each whole multiple of
// the spacing and is `line_width` wide.
bool on_grid_line(double centre, double spacing, double line_width) {
  // An unusable spacing or width means no grid. With spacing 20 and width 1, the centre 20.5
  // leaves 0.5 and is on a line; 21.5 leaves 1.5 and is not.
  if (!(spacing > 0) || !(line_width > 0) || !std::isfinite(spacing)) return false;
  return std::fmod(centre, spacing) < line_width;
}

// The canvas rectangle in whole pixels: a pixel belongs to it when its centre lies inside.
struct PixelRect {
  double cx = 0, cy = 0, cw = 0, ch = 0;  // the rectangle as the look gives it, made finite
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
// Gives half-open pixel ranges clipped to the surface. With cx 10.3 and cw 5, ceil(9.8) makes x0
// 10 and ceil(14.8) makes x1 15, five columns. The unclipped rectangle is kept as well, since
// sampling needs the true position when the canvas reaches past the surface.
PixelRect pixel_rect(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look) {
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  PixelRect r;
  r.cx = finite(look.x), r.cy = finite(look.y);
  r.cw = std::max(0.0, finite(look.width)), r.ch = std::max(0.0, finite(look.height));
  auto first_inside = [](double edge, std::uint32_t limit) {
    // Clamped before the cast, because converting a negative or too large double to an unsigned
    // integer is undefined.
    return static_cast<std::uint32_t>(std::clamp(std::ceil(edge - 0.5), 0.0, double(limit)));
  };
  r.x0 = first_inside(r.cx, width), r.x1 = std::max(r.x0, first_inside(r.cx + r.cw, width));
  r.y0 = first_inside(r.cy, height), r.y1 = std::max(r.y0, first_inside(r.cy + r.ch, height));
  return r;
}

}  // namespace

NativeViewportPayload default_native_viewport(std::uint32_t surface_width, std::uint32_t surface_height,
                                              std::uint32_t frame_width, std::uint32_t frame_height) {
  NativeViewportPayload p;
  p.surface_width = surface_width;
  p.surface_height = surface_height;
  if (frame_width && frame_height && surface_width && surface_height) {
    // The smaller ratio keeps the whole frame visible: a 500 x 200 frame on a 1000 x 800 surface
    // gets min(2, 4) = 2, so 1000 x 400 at x 0, y 200.
    const double fit = std::min(double(surface_width) / frame_width, double(surface_height) / frame_height);
    p.width = frame_width * fit;
    p.height = frame_height * fit;
    p.x = (surface_width - p.width) / 2;
    p.y = (surface_height - p.height) / 2;
  }
  p.checker_a = {0.8f, 0.8f, 0.8f, 1};
  p.checker_b = {0.6f, 0.6f, 0.6f, 1};
  p.checker_cell = 16;
  p.background = {0.1f, 0.1f, 0.1f, 1};
  return p;
}

// Prepares two rows once, one with just the vertical grid lines and one that is grid all along, so
// that each surface row is a plain copy.
Bytes compose_native_surroundings(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look) {
  Bytes out(std::size_t{width} * height * 4);
  const Premultiplied background = premultiplied_of(look.background);
  const Premultiplied grid = premultiplied_of(look.grid_color);
  Bytes background_row(std::size_t{width} * 4), grid_row_pixels(std::size_t{width} * 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t* b = background_row.data() + std::size_t{x} * 4;
    std::copy(background.begin(), background.end(), b);
    if (on_grid_line(x + 0.5, look.grid_spacing, look.grid_line_width)) blend_over(b, grid);
    std::uint8_t* g = grid_row_pixels.data() + std::size_t{x} * 4;
    // The grid is blended a single time here, so a translucent grid is no denser where a
    // horizontal and a vertical line cross.
    std::copy(background.begin(), background.end(), g);
    blend_over(g, grid);
  }
  const PixelRect r = pixel_rect(width, height, look);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + std::size_t{y} * width * 4;
    const Bytes& source = on_grid_line(y + 0.5, look.grid_spacing, look.grid_line_width) ? grid_row_pixels : background_row;
    std::copy(source.begin(), source.end(), row);
    if (y >= r.y0 && y < r.y1) std::fill(row + std::size_t{r.x0} * 4, row + std::size_t{r.x1} * 4, 0);
  }
  return out;
}

// Checker colours are left out because the surroundings do not show them. The surface size is not
// compared either; it reaches the composition as separate arguments.
bool same_native_surroundings(const NativeViewportPayload& a, const NativeViewportPayload& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.background == b.background &&
         a.grid_color == b.grid_color && a.grid_spacing == b.grid_spacing && a.grid_line_width == b.grid_line_width;
}

NativeCanvasPicture compose_native_canvas(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look,
                                          const NativeFrameView& frame, std::shared_ptr<const Bytes> surroundings) {
  NativeCanvasPicture out;
  out.width = width, out.height = height;
  // Just the byte count is checked here; that the surroundings were composed for this look is up
  // to the caller.
  if (!surroundings || surroundings->size() != std::size_t{width} * height * 4)
    surroundings = std::make_shared<const Bytes>(compose_native_surroundings(width, height, look));
  out.surroundings = std::move(surroundings);
  const PixelRect r = pixel_rect(width, height, look);
  out.x = r.x0, out.y = r.y0, out.rect_width = r.x1 - r.x0, out.rect_height = r.y1 - r.y0;
  out.rect_rgba.resize(std::size_t{out.rect_width} * out.rect_height * 4);
  if (!out.rect_width || !out.rect_height) return out;

  const Premultiplied checker[2] = {premultiplied_of(look.checker_a), premultiplied_of(look.checker_b)};
  // Lives outside the conversion's block because `pixels` may point into it until the last row is
  // drawn.
  Bytes converted;
  std::span<const std::uint8_t> pixels = frame.rgba;
  const bool has_pixels = frame.width && frame.height &&
                          pixels.size() == std::size_t{frame.width} * frame.height * 4 && r.cw > 0 && r.ch > 0;
  if (has_pixels && frame.color_space == 1) {
    converted.assign(pixels.begin(), pixels.end());
    // When the conversion fails, `pixels` keeps pointing at the unconverted bytes and the frame is
    // still drawn.
    if (image::convert_rgba_color_space(converted, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok())
      pixels = converted;
  }
  const double cell = look.checker_cell > 0 && std::isfinite(look.checker_cell) ? look.checker_cell : 16;

  // Per column, once: the checker parity and the frame column it samples.
  struct Column {
    std::uint8_t parity = 0;
    std::uint32_t fx = 0;
  };
  std::vector<Column> columns(out.rect_width);
  for (std::uint32_t i = 0; i < out.rect_width; ++i) {
    const double centre = r.x0 + i + 0.5;
    // Cells count from the canvas's corner, so the checker moves with the canvas. With cells of
    // 16, a centre 20.5 pixels in lies in cell 1, parity 1.
    columns[i].parity = static_cast<std::uint8_t>(static_cast<long>(std::floor((centre - r.cx) / cell)) & 1);
    // A frame 4 wide shown on 8 pixels: offset 2.5 gives 2.5 / 8 * 4 = 1.25, column 1. The min and
    // max keep rounding at the edges from leaving the frame.
    if (has_pixels)
      columns[i].fx =
          std::min(frame.width - 1, static_cast<std::uint32_t>(std::max(0.0, (centre - r.cx) / r.cw * frame.width)));
  }
  for (std::uint32_t j = 0; j < out.rect_height; ++j) {
    const double centre = r.y0 + j + 0.5;
    std::uint8_t* row = out.rect_rgba.data() + std::size_t{j} * out.rect_width * 4;
    const std::uint8_t row_parity = static_cast<std::uint8_t>(static_cast<long>(std::floor((centre - r.cy) / cell)) & 1);
    const std::uint32_t fy =
        has_pixels ? std::min(frame.height - 1, static_cast<std::uint32_t>(std::max(0.0, (centre - r.cy) / r.ch * frame.height)))
                   : 0;
    const std::uint8_t* source_row = has_pixels ? pixels.data() + std::size_t{fy} * frame.width * 4 : nullptr;
    for (std::uint32_t i = 0; i < out.rect_width; ++i) {
      std::uint8_t* px = row + std::size_t{i} * 4;
      const Premultiplied& under = checker[(columns[i].parity ^ row_parity) & 1];
      if (!source_row) {
        std::copy(under.begin(), under.end(), px);
        continue;
      }
      const std::uint8_t* s = source_row + std::size_t{columns[i].fx} * 4;
      const unsigned a = s[3], keep = 255u - a;
      // The frame has straight alpha and is multiplied here; the checker already is premultiplied.
      // With a 128, s 200 and under 204, 25600 + 25908 = 51508, which gives 202.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(div255(s[c] * a + under[c] * keep));
      px[3] = static_cast<std::uint8_t>(a + div255(under[3] * keep));
    }
  }
  return out;
}

}  // namespace qv
