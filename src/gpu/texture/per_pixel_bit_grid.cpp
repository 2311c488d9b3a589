// CPU twin of the sixteen-bit grid kernel of the per-pixel shader (id 47), beside its own rows in
// the kernel rows unit (gpu/per_pixel_kernel_rows.cpp).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// Rounds to the nearest of `levels` even steps over 0..255. With v = 100 and 4 levels, l is 3,
// 1.18 rounds to 1 and the result is 85. The floor of 1 on l avoids a division by zero.
float bg_quantise(float v, float levels) {
  const float l = std::max(levels - 1.0f, 1.0f);
  return std::floor(v / 255.0f * l + 0.5f) / l * 255.0f;
}

struct Vec3 {
  float x, y, z;
};

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Has no zero-length check, so callers must pass a nonzero vector; those below all have a positive
// z.
Vec3 bg_normalise(Vec3 v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

float bg_sign(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

}  // namespace

Rgba sixteen_bit_grid(const SixteenBitGridParams& p, const PixelSite& s, Rgba c) {
  const float size_x = std::max(p.cell_w, 1.0f), size_y = std::max(p.cell_h, 1.0f);
  const float thickness = std::clamp(p.thickness, 0.0f, 0.45f);
  const uint32_t mode = payload_uint(p.quant_mode);
  const float levels = std::clamp(p.levels, 2.0f, 64.0f);
  const float amount = clamp01(p.mix_amount), relief = clamp01(p.relief);
  // With cells 8 wide, x = 13 gives origin 8, fraction 0.625 and centre 12.
  const float origin_x = floor_div(float(s.x), size_x) * size_x, origin_y = floor_div(float(s.y), size_y) * size_y;
  const float frac_x = std::clamp((float(s.x) - origin_x) / size_x, 0.0f, 1.0f);
  const float frac_y = std::clamp((float(s.y) - origin_y) / size_y, 0.0f, 1.0f);
  const float centre_x = origin_x + size_x * 0.5f, centre_y = origin_y + size_y * 0.5f;
  // The whole cell takes the pixel at its centre. The clamp serves cells that overhang the canvas:
  // at width 10, the cell from 8 has centre 12 and reads column 9.
  const Rgba cc = fetch_pixel(s, to_int(std::clamp(centre_x, 0.0f, float(s.width - 1))),
                              to_int(std::clamp(centre_y, 0.0f, float(s.height - 1))));
  float col[3] = {cc.r, cc.g, cc.b};
  if (mode == 1) {
    for (float& v : col) v = bg_quantise(v, levels);
  } else if (mode >= 2) {
    // These are the step counts of 5, 6 and 5 bit channels; `levels` has no effect here.
    col[0] = bg_quantise(col[0], 32.0f), col[1] = bg_quantise(col[1], 64.0f), col[2] = bg_quantise(col[2], 32.0f);
  }
  // Runs from 0 at the cell's border to 0.5 at its middle, so the 0.45 cap on thickness always
  // leaves some interior.
  const float dist = std::min(std::min(frac_x, 1.0f - frac_x), std::min(frac_y, 1.0f - frac_y));
  float mask = 0.0f;
  if (thickness > 0.0f) {
    if (p.antialias > 0.5f) {
      const float aa = std::max(std::max(1.0f / size_x, 1.0f / size_y), 0.0001f);
      mask = 1.0f - smooth01(thickness, thickness + aa, dist);
    } else {
      mask = dist <= thickness ? 1.0f : 0.0f;
    }
  }
  // Shading follows the quantising, so relief can produce tones between the quantised steps.
  if (relief > 0.0f) {
    const float ux = frac_x * 2.0f - 1.0f, uy = frac_y * 2.0f - 1.0f;
    const float r = std::max(thickness * 2.0f, 0.08f);
    // The slope is confined to a rim of width r; inside it the normal points straight out.
    const float sx = bg_sign(ux) * smooth01(1.0f - r, 1.0f, std::abs(ux));
    const float sy = bg_sign(uy) * smooth01(1.0f - r, 1.0f, std::abs(uy));
    const Vec3 normal = bg_normalise({-sx * relief, -sy * relief, 1.0f});
    const Vec3 light = bg_normalise({p.light_x, p.light_y, 0.72f});
    const float shade = 0.58f + 0.42f * std::max(dot(normal, light), 0.0f);
    // Adding 1 to the light's z gives the half vector for a viewer along z.
    const float spec = std::pow(std::max(dot(normal, bg_normalise({light.x, light.y, light.z + 1.0f})), 0.0f), 36.0f) *
                       relief * 0.45f * 255.0f;
    for (float& v : col) v = std::clamp(v * shade + spec, 0.0f, 255.0f);
  }
  const float edge_scale = lerp(0.72f, 1.05f, 1.0f - mask * relief);
  const float edge[3] = {p.edge_r * edge_scale, p.edge_g * edge_scale, p.edge_b * edge_scale};
  Rgba o = c;
  // Only the three colour channels are mixed; alpha stays that of the original pixel.
  for (int i = 0; i < 3; ++i) chan(o, i) = lerp(chan(c, i), lerp(col[i], edge[i], mask), amount);
  return o;
}

}  // namespace qv::gpu::cpu
