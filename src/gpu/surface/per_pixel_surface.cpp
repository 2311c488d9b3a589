// CPU twin of the surface kernels of the per-pixel shader: the paper rip's tear (id 45).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// The rotation between mixing x and y moves the bits of x before y arrives, so the two coordinates
// don't simply cancel. Negative cells wrap through the unsigned cast.
float fg_hash_grid(int32_t x, int32_t y, uint32_t seed, uint32_t salt) {
  uint32_t h = seed ^ (salt * 0x9e3779b9u);
  h ^= uint32_t(x) * 0x85ebca6bu;
  h = (h << 13) | (h >> 19);
  h ^= uint32_t(y) * 0xc2b2ae35u;
  return fg_hash_to_unit(h);
}

// Both the slope and the curvature of this curve are zero at 0 and 1, so neighbouring noise cells
// join without a visible crease.
float fg_weight(float t) {
  t = clamp01(t);
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float fg_value_noise(float u, float v, uint32_t seed, uint32_t salt) {
  const float fu = std::floor(u), fv = std::floor(v);
  const int32_t ix = to_int(fu), iy = to_int(fv);
  const float su = fg_weight(u - fu), sv = fg_weight(v - fv);
  const float top = lerp(fg_hash_grid(ix, iy, seed, salt), fg_hash_grid(ix + 1, iy, seed, salt), su);
  const float bottom = lerp(fg_hash_grid(ix, iy + 1, seed, salt), fg_hash_grid(ix + 1, iy + 1, seed, salt), su);
  return lerp(top, bottom, sv);
}

// Sums four octaves, each with its own salt and so its own lattice. Dividing by the summed
// amplitudes, about 1.12, keeps the result within the range of the single hashes.
float fg_fbm_noise(float u, float v, uint32_t seed) {
  float sum = 0, norm = 0, amplitude = 0.58f, frequency = 1;
  for (uint32_t i = 0; i < 4; ++i) {
    sum += fg_value_noise(u * frequency, v * frequency, seed, 101u * i) * amplitude;
    norm += amplitude;
    amplitude *= 0.52f;
    frequency *= 2.03f;
  }
  return sum / norm;
}

float paper_offset(const PaperFoldParams& p, float along) {
  const float f = p.frequency, sv = float(p.seed & 0xffffu) * 0.00037f + 17.0f;
  const float base = 2.0f * fg_fbm_noise(along * f, sv, p.seed ^ 0x705f1du) - 1.0f;
  const float mid = 2.0f * fg_fbm_noise(along * f * 2.35f + 19.7f, sv + 3.1f, p.seed ^ 0x317a4bu) - 1.0f;
  const float micro = 2.0f * fg_fbm_noise(along * f * 7.1f + 41.3f, sv + 12.3f, p.seed ^ 0xa53c9eu) - 1.0f;
  return (base * 0.72f + mid * 0.28f) * p.jaggedness + micro * p.micro_jitter;
}

struct Vec3 {
  float x, y, z;
};
float dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalise(Vec3 v) {
  const float n = std::sqrt(dot3(v, v));
  return {v.x / n, v.y / n, v.z / n};
}

Rgba colour_of(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace

// Measures the pixel's signed distance to the torn line, colours the removed and the kept side
// separately, and finally blends the two by that distance.
Rgba paper_fold(const PaperFoldParams& p, const PixelSite& s, Rgba c) {
  const float ca = std::cos(p.angle), sa = std::sin(p.angle);
  const float w = float(s.width), h = float(s.height);
  const float px = float(s.x) + 0.5f - w / 2.0f, py = float(s.y) + 0.5f - h / 2.0f;
  const float along = px * ca + py * sa, perp = -px * sa + py * ca;
  // Position 0.5 runs through the centre, and 0 and 1 reach half a diagonal to either side. On an
  // 800 by 600 layer, 0.75 gives 250 pixels.
  const float origin = (clamp01(p.position) - 0.5f) * std::sqrt(w * w + h * h);
  const float d = perp - (origin + paper_offset(p, along));
  const float ad = std::abs(d), fw = p.fiber_width, dw = p.edge_darken_width;
  // The noise runs 6.4 times faster along the tear than across it, which draws the fibres out at
  // right angles to the edge.
  const float u = along * p.fiber_freq * 1.6f + 23.0f;
  const float v = perp * p.fiber_freq * 0.25f + float((p.seed >> 8) & 0xffffu) * 0.00019f;
  const float fibre = clamp01(fg_fbm_noise(u, v, p.seed ^ 0x4f1bbcdcu) * 0.78f +
                              fg_fbm_noise(u * 2.7f + 11.0f, v * 0.72f - 8.0f, p.seed ^ 0x91e10da5u) * 0.22f);
  Rgba removed = colour_of(p.backing_color);
  // The width test protects the division. On the removed side the fibres reach only 0.4 of the
  // width they have on the kept side.
  if (fw > 1e-5f && ad < fw * 0.4f)
    removed = tess_blend(removed, colour_of(p.fiber_color),
                         fibre * fibre * (1.0f - ad / (fw * 0.4f)) * p.fiber_density * 0.7f);
  Rgba kept = c;
  if (ad > fw && ad < fw + dw) {
    // A parabola that is zero at both ends of the band and strongest in the middle. With strength
    // 0.5 the middle keeps 0.5 of the colour and a quarter of the way in keeps 0.625.
    const float t = (ad - fw) / dw, k = 2.0f * t - 1.0f, scale = 1.0f - (1.0f - k * k) * p.edge_darken_strength;
    kept.r *= scale, kept.g *= scale, kept.b *= scale;
  }
  if (ad < fw) kept = tess_blend(kept, colour_of(p.fiber_color), fibre * fibre * (1.0f - ad / fw) * p.fiber_density);
  // A central difference over two pixels; both the relief and the antialiasing below use it.
  const float slope = (paper_offset(p, along + 1.0f) - paper_offset(p, along - 1.0f)) / 2.0f;
  const float relief = p.fold_relief;
  if (relief > 0.0f) {
    const float width = std::max(fw + 2.0f * dw, 1.0f), ft = clamp01(1.0f - ad / width);
    if (ft > 0.0f) {
      const float side = d < 0.0f ? -1.0f : 1.0f;
      // The minus with side mirrors the slope, so the paper leans towards the tear on both sides
      // of it.
      const float n_along = -slope * relief * 1.4f, n_perp = -side * ft * relief * 2.4f;
      const Vec3 normal = normalise({n_along * ca - n_perp * sa, n_along * sa + n_perp * ca, 1.0f});
      const Vec3 light = normalise({std::cos(p.fold_light_angle), -std::sin(p.fold_light_angle), 0.72f});
      const float diffuse = std::max(dot3(normal, light), 0.0f);
      const Vec3 half_way = normalise({light.x, light.y, light.z + 1.0f});
      const float specular = std::pow(std::max(dot3(normal, half_way), 0.0f), 36.0f) * p.fold_specular * relief * ft;
      const float gain = 0.84f + diffuse * (0.22f + 0.12f * relief);
      // This is subtracted below, so the specular part, negative here, brightens the paper while
      // the first part darkens it.
      const float shade = (1.0f - diffuse) * ft * relief * 22.0f - specular * 255.0f;
      kept.r = kept.r * gain - shade, kept.g = kept.g * gain - shade, kept.b = kept.b * gain - shade;
    }
  }
  // Flips the sign so that positive k is always the side that stays.
  const float k = p.keep_below >= 0.5f ? d : -d;
  // d is measured straight across and not to the nearest point of the curve, so on a steep stretch
  // it changes faster than one per pixel. Dividing by the footprint keeps the soft edge about a
  // pixel wide: a slope of 1 gives 1.41. The cap of 2 makes the blend fully 0 or 1 at ad = 1, so
  // the switch to 1 there leaves no step.
  const float footprint = ad < 1.0f ? std::min(std::sqrt(1.0f + slope * slope), 2.0f) : 1.0f;
  const Rgba o = tess_blend(removed, kept, clamp01(0.5f + k / footprint));
  return {std::clamp(o.r, 0.0f, 255.0f), std::clamp(o.g, 0.0f, 255.0f), std::clamp(o.b, 0.0f, 255.0f),
          std::clamp(o.a, 0.0f, 255.0f)};
}

}  // namespace qv::gpu::cpu
