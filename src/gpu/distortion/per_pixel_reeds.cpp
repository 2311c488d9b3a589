// CPU twin of the per-pixel kernel's reeded glass (distortion/per_pixel_reeds.glsl). Compiled as
// part of per_pixel_cpu_rows.cpp, after the distortion kernel (its alpha-weighted glass tap).
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr float kReedsTwoPi = 6.28318530718f;

struct ReedsVec {
  float x, y, z;
};

ReedsVec reeds_normalize(ReedsVec v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

float reeds_dot(ReedsVec a, ReedsVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Takes f from -0.5 to 0.5 across one reed and returns a bend from -1 to 1. In the default curve
// the 0.02 floor keeps the divisor above zero at the reed's edges, and the clamp already holds the
// result at 1 from f of about 0.354.
float reeds_profile(uint32_t profile, float f) {
  if (profile == 1) return std::sin(kReedsTwoPi * f);
  if (profile == 2) return 2.0f * f;
  return std::clamp(f / std::sqrt(std::max(0.25f - f * f, 0.02f)), -1.0f, 1.0f);
}

float reeds_cylinder_slope(float f, float s) {
  // Stopping q short of 1 keeps the root real and above zero. For f = 0.3, q is 0.6, the root 0.8
  // and the slope 0.75.
  const float q = std::clamp(2.0f * f, -0.975f, 0.975f);
  return std::clamp(q / std::max(std::sqrt(1.0f - q * q), lerp(0.26f, 0.07f, s)), -3.0f, 3.0f);
}

float reeds_slope(uint32_t profile, float f, float s) {
  if (profile == 1) return std::sin(kReedsTwoPi * f) * (0.95f + 0.45f * s);
  if (profile == 2) return 0.95f + 0.55f * s;
  return reeds_cylinder_slope(f, s);
}

float reeds_ridge(float f) { return smooth01(0.36f, 0.5f, std::abs(f)); }

}  // namespace

// The incoming colour is ignored, because the glass takes its own displaced taps from the site.
Rgba reeded_glass(const ReededGlassParams& p, const PixelSite& s, Rgba) {
  const uint32_t profile = payload_uint(p.profile), mode = payload_uint(p.surface_mode);
  const float w = std::max(p.width, 1.0f), amount = p.amount, dispersion = p.dispersion;
  const float lx = p.angle_cos, ly = p.angle_sin, ax = -p.angle_sin, ay = p.angle_cos;
  const float x = float(s.x), y = float(s.y);
  // Zero falls mid-reed and the seams at either end: with w = 20, a position of 25 gives 1.25,
  // then 0.25, then f = -0.25.
  const float f = fract_of((ax * x + ay * y) / w) - 0.5f;
  const float bend = reeds_profile(profile, f) * amount;
  Rgba o = glass_sample_bilinear(s, x + ax * bend, y + ay * bend);
  // Green and alpha stay from the middle tap. A bend of 10 with dispersion 0.1 reads red at 11 and
  // blue at 9.
  if (dispersion > 0.0f && amount != 0.0f) {
    const float red = bend * (1.0f + dispersion), blue = bend * (1.0f - dispersion);
    o.r = glass_sample_bilinear(s, x + ax * red, y + ay * red).r;
    o.b = glass_sample_bilinear(s, x + ax * blue, y + ay * blue).b;
  }
  const float depth = std::clamp(p.depth, 0.0f, 1.0f);
  // Written negated so that a NaN depth also returns here, with the refraction but no relief
  // shading.
  if (!(depth > 0.001f)) return o;
  const float sharp = std::clamp(p.sharpness, 0.0f, 1.0f);
  const float g = fract_of((lx * x + ly * y) / w) - 0.5f;
  float slope_x = 0, slope_y = 0;
  if (mode == 1) {
    slope_x = 1.2f * reeds_cylinder_slope(f, std::clamp(0.35f + 0.65f * sharp, 0.0f, 1.0f));
  } else if (mode == 2) {
    slope_x = reeds_slope(profile, f, sharp);
    slope_y = 0.72f * reeds_slope(profile, g, std::max(sharp - 0.16f, 0.0f));
  } else {
    slope_x = 0.85f * reeds_slope(profile, f, sharp);
  }
  const float scale = depth * lerp(1.65f, 3.05f, sharp);
  slope_x *= scale, slope_y *= scale;
  // Turns the slopes from reed axes back to image axes; z = 1 means the length is never zero.
  const ReedsVec n = reeds_normalize({-(ax * slope_x + lx * slope_y), -(ay * slope_x + ly * slope_y), 1.0f});
  const ReedsVec l = reeds_normalize({p.light_cos, p.light_sin, lerp(0.9f, 0.56f, depth)});
  // Half vector for a viewer looking straight down z.
  const ReedsVec halfway = reeds_normalize({l.x, l.y, l.z + 1.0f});
  const float ambient = std::clamp(p.ambient, 0.0f, 1.0f), specular = std::clamp(p.specular, 0.0f, 1.0f);
  const float shade = ambient + std::max(reeds_dot(n, l), 0.0f) * (1.0f - ambient) * (0.82f + 0.18f * depth);
  const float spec = std::pow(std::max(reeds_dot(n, halfway), 0.0f), lerp(22.0f, 96.0f, sharp)) * specular * depth *
                     lerp(54.0f, 140.0f, sharp);
  float shape = reeds_ridge(f);
  if (mode == 1)
    shape = 1.0f - smooth01(0.04f, 0.32f, std::abs(f));
  else if (mode == 2)
    shape = std::max(shape, 0.65f * reeds_ridge(g));
  const float glint = shape * specular * depth * lerp(8.0f, 24.0f, sharp);
  const float seam = smooth01(0.43f, 0.5f, std::abs(f)) * depth * lerp(0.05f, 0.17f, sharp);
  // Highlights are added after shade and seam have scaled the colour, so neither dims them.
  o.r = std::clamp(o.r * shade * (1.0f - seam) + spec + glint, 0.0f, 255.0f);
  o.g = std::clamp(o.g * shade * (1.0f - seam) + spec + glint, 0.0f, 255.0f);
  o.b = std::clamp(o.b * shade * (1.0f - seam) + spec + glint, 0.0f, 255.0f);
  return o;
}

}  // namespace qv::gpu::cpu
