/*
 * Resamples an RGBA image into a canvas turned about both centres and marks the canvas pixels
 * whose source point lies within the image. It works backwards, from each canvas pixel to a source
 * point, so the turn leaves no holes. The rows are shared out in bands that run in parallel; each
 * band writes its own slice of the pixels and the mask and only reads the rest, so no locking is
 * needed.
 */
#include "effects/glitch/sonification_canvas.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace qv::effects {
namespace {

// Worked out once per call and then read by all the bands.
struct Rotation {
  double cos = 1, sin = 0;
  double canvas_cx = 0, canvas_cy = 0, source_cx = 0, source_cy = 0;
  double source_max_x = 0, source_max_y = 0;
};

// `canvas` and `mask` point at the band's first row, so writes use the local `row`, while the
// geometry needs `first_row` added.
void rotate_into_canvas_rows(std::span<const std::uint8_t> source, std::uint32_t source_width, const Rotation& r,
                             OutsideSource outside, std::uint32_t canvas_width, std::uint32_t first_row,
                             std::uint32_t rows, std::uint8_t* canvas, std::uint8_t* mask) {
  const std::uint32_t last_x = std::uint32_t(r.source_max_x), last_y = std::uint32_t(r.source_max_y);
  for (std::uint32_t row = 0; row < rows; ++row) {
    const double u = double(first_row + row) - r.canvas_cy;
    for (std::uint32_t x = 0; x < canvas_width; ++x) {
      const double t = double(x) - r.canvas_cx;
      // With cos 0 and sin 1, the canvas pixel one step right of the centre (t 1, u 0) reads the
      // source one row above its centre.
      double sx = r.source_cx + t * r.cos + u * r.sin, sy = r.source_cy + u * r.cos - t * r.sin;
      // Tested before the clamp, because the mask must tell real hits from clamped ones. Skipping
      // a pixel leaves the zeros both buffers were created with.
      const bool inside = sx >= 0 && sx <= r.source_max_x && sy >= 0 && sy <= r.source_max_y;
      if (!inside && outside == OutsideSource::Zero) continue;
      sx = std::clamp(sx, 0.0, r.source_max_x), sy = std::clamp(sy, 0.0, r.source_max_y);
      const std::uint32_t x0 = std::uint32_t(sx), y0 = std::uint32_t(sy);
      // On the last column of a source 4 wide, sx 3 gives x0 3, x1 3 and fx 0, so nothing past the
      // row is read.
      const std::uint32_t x1 = std::min(x0 + 1, last_x), y1 = std::min(y0 + 1, last_y);
      const double fx = sx - x0, fy = sy - y0;
      const auto at = [&](std::uint32_t px, std::uint32_t py) {
        return &source[(std::size_t(py) * source_width + px) * 4];
      };
      const std::uint8_t *p00 = at(x0, y0), *p10 = at(x1, y0), *p01 = at(x0, y1), *p11 = at(x1, y1);
      std::uint8_t* out = canvas + (std::size_t(row) * canvas_width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        const double v =
            (1 - fx) * (1 - fy) * p00[c] + fx * (1 - fy) * p10[c] + (1 - fx) * fy * p01[c] + fx * fy * p11[c];
        out[c] = std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
      }
      mask[std::size_t(row) * canvas_width + x] = inside;
    }
  }
}

}  // namespace

RotatedCanvas rotate_into_canvas(std::span<const std::uint8_t> source, std::uint32_t source_width,
                                 std::uint32_t source_height, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                 double radians, OutsideSource outside) {
  RotatedCanvas out{Bytes(std::size_t(canvas_width) * canvas_height * 4, 0),
                    Bytes(std::size_t(canvas_width) * canvas_height, 0)};
  // An empty source has no pixel to clamp to: its largest coordinate would be -1.
  if (source_width == 0 || source_height == 0) return out;
  Rotation r;
  r.cos = std::cos(radians);
  r.sin = std::sin(radians);
  r.canvas_cx = (double(canvas_width) - 1) / 2;
  r.canvas_cy = (double(canvas_height) - 1) / 2;
  r.source_cx = (double(source_width) - 1) / 2;
  r.source_cy = (double(source_height) - 1) / 2;
  r.source_max_x = double(source_width) - 1;
  r.source_max_y = double(source_height) - 1;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, canvas_height, 16),
                    [&](const tbb::blocked_range<std::uint32_t>& band) {
                      rotate_into_canvas_rows(source, source_width, r, outside, canvas_width, band.begin(), band.size(),
                                              out.pixels.data() + std::size_t(band.begin()) * canvas_width * 4,
                                              out.mask.data() + std::size_t(band.begin()) * canvas_width);
                    });
  return out;
}

}  // namespace qv::effects
