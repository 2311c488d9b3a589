/*
 * Draws a placed text raster onto a layer by walking the layer's pixels and mapping each one
 * backwards into the raster, so rotation and enlargement leave no holes. Scrolling shifts the
 * sampling position along one axis and wraps it round. Alpha is sampled first, so pixels the text
 * does not touch skip the colour work.
 */
#include "text/text_composite.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace qv::text {

namespace {

float sample_text_raster_channel(const TextRaster& r, int x0, int x1, int y0, int y1, float fx, float fy, int ch) {
  const auto at = [&](int x, int y) { return float(r.pixels[(std::size_t(y) * r.width + std::size_t(x)) * 4 + ch]); };
  const float p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
  const float top = p00 + (p10 - p00) * fx;
  return top + fy * ((p01 + (p11 - p01) * fx) - top);
}

// x modulo n made non-negative, and 0 where rounding lands it on n.
float wrap(float x, float n) {
  float r = std::fmod(x, n);
  if (r < 0) r += n;
  return r >= n ? 0 : r;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

void composite_text_rows(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                         const TextPlacement& pl) {
  if (!pl.raster || width == 0 || height == 0) return;
  const TextRaster& r = *pl.raster;
  const int rw = int(r.width), rh = int(r.height);
  const float frw = float(rw), frh = float(rh);
  tbb::parallel_for(std::uint32_t(0), height, [&](std::uint32_t y) {
    // Each task writes its own row and only reads the raster, so no lock is needed.
    std::uint8_t* row = pixels.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float l = float(x) + 0.5f - pl.target_x, m = float(y) + 0.5f - pl.target_y;
      // Undoes the rotation, then the scale, about the target point, which itself lands on the
      // pivot.
      const float u = pl.pivot_x + pl.inv_scale_x * (l * pl.cos + m * pl.sin);
      const float v = pl.pivot_y + pl.inv_scale_y * (m * pl.cos - l * pl.sin);
      // Whole numbers are texel centres here, hence the half-texel border. The negated test also
      // drops NaN coordinates.
      if (!(u >= -0.5f && v >= -0.5f && u < frw - 0.5f && v < frh - 0.5f)) continue;
      int x0, x1, y0, y1;
      float fx, fy;
      if (pl.scroll_mode == 1) {
        const float uu = wrap(u + pl.scroll_x, frw);
        x0 = int(std::floor(uu));
        // The last column blends into the first: in a raster 100 wide, 99.5 mixes columns 99 and 0
        // equally.
        x1 = (x0 + 1) % rw;
        fx = uu - std::floor(uu);
      } else {
        x0 = int(std::floor(u));
        fx = u - float(x0);
        x1 = std::min(x0 + 1, rw - 1);
      }
      if (pl.scroll_mode == 2) {
        const float vv = wrap(v + pl.scroll_y, frh);
        y0 = int(std::floor(vv));
        y1 = (y0 + 1) % rh;
        fy = vv - std::floor(vv);
      } else {
        y0 = int(std::floor(v));
        fy = v - float(y0);
        y1 = std::min(y0 + 1, rh - 1);
      }
      // A position of -0.25 floors to -1; clamping makes both columns 0, so the edge texel
      // repeats.
      x0 = std::clamp(x0, 0, rw - 1);
      x1 = std::clamp(x1, 0, rw - 1);
      y0 = std::clamp(y0, 0, rh - 1);
      y1 = std::clamp(y1, 0, rh - 1);
      const float a = sample_text_raster_channel(r, x0, x1, y0, y1, fx, fy, 3) / 255.0f;
      if (a <= 0) continue;
      std::uint8_t* px = row + std::size_t(x) * 4;
      const float d = float(px[3]) / 255.0f;
      const float out = a + (1 - a) * d;
      if (out <= 0) continue;
      for (int ch = 0; ch < 3; ++ch) {
        const float c = sample_text_raster_channel(r, x0, x1, y0, y1, fx, fy, ch);
        // Dividing by the combined alpha turns the weighted sum back into straight colour.
        px[ch] = to_byte(std::max((c * a + (1 - a) * d * float(px[ch])) / out, 0.0f));
      }
      px[3] = to_byte(out * 255.0f);
    }
  });
}

}  // namespace qv::text
