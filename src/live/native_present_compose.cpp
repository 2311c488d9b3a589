#include "live/native_present_compose.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/color_convert.hpp"

namespace qv {
namespace {

using Premultiplied = std::array<std::uint8_t, 4>;

Premultiplied premultiplied_of(const std::array<float, 4>& c) {
  auto unit = [](float v) { return std::clamp(std::isfinite(v) ? v : 0.f, 0.f, 1.f); };
  const float a = unit(c[3]);
  return {static_cast<std::uint8_t>(std::lround(unit(c[0]) * a * 255)),
          static_cast<std::uint8_t>(std::lround(unit(c[1]) * a * 255)),
          static_cast<std::uint8_t>(std::lround(unit(c[2]) * a * 255)), static_cast<std::uint8_t>(std::lround(a * 255))};
}

// v / 255 rounded to nearest, exact for v up to 255 * 255, without a division.
inline unsigned div255(unsigned v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

// Source over destination, both premultiplied.
void blend_over(std::uint8_t* dst, const Premultiplied& src) {
  const unsigned keep = 255u - src[3];
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + div255(dst[i] * keep));
}

// Whether a pixel centre lies on a line of the grid; a line starts at each whole multiple of
// the spacing and is `line_width` wide.
bool on_grid_line(double centre, double spacing, double line_width) {
  if (!(spacing > 0) || !(line_width > 0) || !std::isfinite(spacing)) return false;
  return std::fmod(centre, spacing) < line_width;
}

}  // namespace

NativeViewportPayload default_native_viewport(std::uint32_t surface_width, std::uint32_t surface_height,
                                              std::uint32_t frame_width, std::uint32_t frame_height) {
  NativeViewportPayload p;
  p.surface_width = surface_width;
  p.surface_height = surface_height;
  if (frame_width && frame_height && surface_width && surface_height) {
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

Bytes compose_native_canvas(std::uint32_t width, std::uint32_t height, const NativeViewportPayload& look,
                            const NativeFrameView& frame) {
  Bytes out(std::size_t{width} * height * 4);
  const Premultiplied background = premultiplied_of(look.background);
  const Premultiplied grid = premultiplied_of(look.grid_color);
  const Premultiplied checker[2] = {premultiplied_of(look.checker_a), premultiplied_of(look.checker_b)};

  // The canvas rectangle in whole pixels: a pixel belongs to it when its centre lies inside.
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  const double cx = finite(look.x), cy = finite(look.y);
  const double cw = std::max(0.0, finite(look.width)), ch = std::max(0.0, finite(look.height));
  auto first_inside = [](double edge, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(std::ceil(edge - 0.5), 0.0, double(limit)));
  };
  const std::uint32_t x0 = first_inside(cx, width), x1 = first_inside(cx + cw, width);
  const std::uint32_t y0 = first_inside(cy, height), y1 = first_inside(cy + ch, height);

  Bytes converted;
  std::span<const std::uint8_t> pixels = frame.rgba;
  const bool has_pixels =
      frame.width && frame.height && pixels.size() == std::size_t{frame.width} * frame.height * 4 && cw > 0 && ch > 0;
  if (has_pixels && frame.color_space == 1) {
    converted.assign(pixels.begin(), pixels.end());
    if (image::convert_rgba_color_space(converted, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb)
            .ok())
      pixels = converted;
  }
  const double cell = look.checker_cell > 0 && std::isfinite(look.checker_cell) ? look.checker_cell : 16;

  // Per column, once: on a grid line, the checker parity and the frame column it samples.
  struct Column {
    bool grid = false;
    std::uint8_t parity = 0;
    std::uint32_t fx = 0;
  };
  std::vector<Column> columns(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    columns[x].grid = on_grid_line(x + 0.5, look.grid_spacing, look.grid_line_width);
    columns[x].parity = static_cast<std::uint8_t>(static_cast<long>(std::floor((x + 0.5 - cx) / cell)) & 1);
    if (has_pixels)
      columns[x].fx = std::min(frame.width - 1, static_cast<std::uint32_t>(std::max(0.0, (x + 0.5 - cx) / cw * frame.width)));
  }
  Bytes background_row(std::size_t{width} * 4), grid_row_pixels(std::size_t{width} * 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t* b = background_row.data() + std::size_t{x} * 4;
    std::copy(background.begin(), background.end(), b);
    if (columns[x].grid) blend_over(b, grid);
    std::uint8_t* g = grid_row_pixels.data() + std::size_t{x} * 4;
    std::copy(background.begin(), background.end(), g);
    blend_over(g, grid);
  }

  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + std::size_t{y} * width * 4;
    const bool grid_row = on_grid_line(y + 0.5, look.grid_spacing, look.grid_line_width);
    std::copy(grid_row ? grid_row_pixels.begin() : background_row.begin(),
              grid_row ? grid_row_pixels.end() : background_row.end(), row);
    if (y < y0 || y >= y1 || x0 >= x1) continue;
    const std::uint8_t row_parity = static_cast<std::uint8_t>(static_cast<long>(std::floor((y + 0.5 - cy) / cell)) & 1);
    const std::uint32_t fy =
        has_pixels ? std::min(frame.height - 1, static_cast<std::uint32_t>(std::max(0.0, (y + 0.5 - cy) / ch * frame.height)))
                   : 0;
    const std::uint8_t* source_row = has_pixels ? pixels.data() + std::size_t{fy} * frame.width * 4 : nullptr;
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* px = row + std::size_t{x} * 4;
      const Premultiplied& under = checker[(columns[x].parity ^ row_parity) & 1];
      if (!source_row) {
        std::copy(under.begin(), under.end(), px);
        continue;
      }
      const std::uint8_t* s = source_row + std::size_t{columns[x].fx} * 4;
      const unsigned a = s[3], keep = 255u - a;
      for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(div255(s[i] * a + under[i] * keep));
      px[3] = static_cast<std::uint8_t>(a + div255(under[3] * keep));
    }
  }
  return out;
}

}  // namespace qv
