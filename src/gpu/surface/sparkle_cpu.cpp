/*
 * Adds star-shaped glints to a band of packed pixels. Each pixel finds its grid cell, gathers the
 * sparkles of that cell and its neighbours through the offset and index tables, and sums their
 * light. The sum is scaled by intensity and colour, added to the three colour channels and
 * clamped, while the alpha bits pass through. A call writes only its own rows, so separate bands
 * can be computed independently.
 */
#include <algorithm>
#include <cmath>

#include "gpu/surface/sparkle.hpp"

namespace qv::gpu {

namespace {

float glint_smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
// The high power leaves light only close to an axis: 0.99 keeps about 0.75 and 0.9 only 0.05.
// Taking the absolute value makes each ray shine in both directions.
float ray(float v) { return std::pow(std::abs(v), 28.0f); }

}  // namespace

float sparkle_contribution(uint32_t shape, float ox, float oy, float radius, float angle) {
  if (radius <= 0) return 0;
  // The floor keeps the divisions by r finite at the exact centre, where the rays vanish and the
  // core gives 1.
  const float r = std::max(std::sqrt(ox * ox + oy * oy), 1e-6f);
  const float nr = r / radius;
  if (nr > 1) return 0;
  const float q = nr / 0.18f;
  // Falls to one half at 0.18 of the radius.
  const float core = 1 / (1 + q * q);
  const float edge = 1 - glint_smoothstep(0.65f, 1.0f, nr);
  if (shape == 3) return core;
  // Turning keeps the length, so r and the falloff worked out above still hold.
  if (angle != 0) {
    const float c = std::cos(angle), s = std::sin(angle);
    const float rx = ox * c + oy * s, ry = -ox * s + oy * c;
    ox = rx, oy = ry;
  }
  const float dx = ox / r, dy = oy / r;
  float rays;
  if (shape == 0)
    rays = ray(dx) + ray(dy);
  else if (shape == 1)
    rays = ray(dx) + ray(0.5f * dx + 0.8660254f * dy) + ray(-0.5f * dx + 0.8660254f * dy);
  else
    rays = ray(dx) + ray(dy) + 0.7f * ray((dx + dy) * 0.70710678f) + 0.7f * ray((dx - dy) * 0.70710678f);
  return core + rays * (1 - nr) * (1 - nr) * edge;
}

void sparkle_cpu_rows(const SparkleParams& p, const SparkleGrid& grid, const uint32_t* in, uint32_t* out, uint32_t y0,
                      uint32_t y1) {
  const float cell = std::max(p.cell_size, 1.0f);
  const float colour[3] = {p.color_r, p.color_g, p.color_b};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      // Looking one cell each way is enough only while no radius exceeds the cell size, because a
      // sparkle two cells off is then out of reach. At cell size 32, pixel 70 is in cell 2 and
      // searches cells 1 to 3.
      const int cx = int(std::floor(px / cell)), cy = int(std::floor(py / cell));
      float contribution = 0;
      if (p.sparkle_count > 0)
        for (int gy = cy - 1; gy <= cy + 1; ++gy)
          for (int gx = cx - 1; gx <= cx + 1; ++gx) {
            if (gx < 0 || gy < 0 || gx >= int(p.grid_width) || gy >= int(p.grid_height)) continue;
            const size_t c = size_t(gy) * p.grid_width + size_t(gx);
            const uint32_t start = grid.cell_offsets[c * 2], count = grid.cell_offsets[c * 2 + 1];
            for (uint32_t k = start; k < start + count; ++k) {
              const Sparkle& s = grid.list[grid.cell_indices[k]];
              // Radii below one pixel are raised to 1 to match the smallest cell size allowed
              // above.
              contribution += s[3] * sparkle_contribution(p.shape, px - s[0], py - s[1], std::max(s[2], 1.0f), p.angle);
            }
          }
      const float add = contribution * p.intensity_scale;
      const uint32_t src = in[size_t(y) * p.width + x];
      uint32_t word = src & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        // The light is added on the 0 to 1 scale: a byte of 100 plus 0.3 becomes 0.692 and packs
        // as 176.
        const float v = float((src >> (8 * c)) & 0xFF) / 255.0f + add * colour[c];
        word |= uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f) << (8 * c);  // truncated, as the kernel packs
      }
      out[size_t(y) * p.width + x] = word;
    }
}

}  // namespace qv::gpu
