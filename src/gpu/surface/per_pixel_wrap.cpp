// CPU twin of plastic wrap (id 41), as the tile-free form of per_pixel_wrap.glsl. Part of the rows
// unit, after the frame: it shares the frame's fbm.
#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

// Depends on the seed and salt alone, so each fold keeps its numbers over the whole layer.
float pw_hash01(const PlasticWrapParams& p, uint32_t salt) { return fg_hash_to_unit(p.seed ^ (salt * 0x9e3779b9u)); }

struct WrapField {
  float height, ridge, micro;
};

// Sums a broad swell, five families of wavy creases and a fine grain. It is a pure function of
// position and can be evaluated at any point in any order. With crinkle 0 both height and ridge
// are zero, but micro is returned unscaled.
WrapField pw_height_field(const PlasticWrapParams& p, float px, float py) {
  const float scale = p.scale, stretch = p.stretch, roughness = p.roughness;
  // Stretch lengthens the pattern along the tension and squeezes it across: at 1 the factors are
  // 7.05 and 0.42, so the creases become long and narrow. The floors keep the divisions finite.
  const float along_scale = std::max(scale * (1.65f + stretch * 5.4f), 1.0f);
  const float across_scale = std::max(scale * (1.0f - stretch * 0.58f), 0.75f);
  const float ca = std::cos(p.tension_angle), sa = std::sin(p.tension_angle);
  const float along = (px * ca + py * sa) / along_scale;
  const float across = (-px * sa + py * ca) / across_scale;
  float height = (td_fbm01(along * 0.62f, across * 0.62f, p.seed ^ 0x517cc1b7u) - 0.5f) * 0.26f;
  const float power = 8.5f + (2.7f - 8.5f) * roughness;
  float ridge = 0, norm = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    // The offsets 13 to 71 stay below the step of 83, so no two numbers share a salt, within a
    // fold or between folds.
    const uint32_t salt = 83u * i;
    const float freq = 0.72f + pw_hash01(p, 13u + salt) * 1.35f + 0.42f * float(i);
    const float skew = (pw_hash01(p, 29u + salt) - 0.5f) * (0.55f + stretch);
    const float phase = pw_hash01(p, 47u + salt) * 6.28318530718f;
    const float drift =
        std::sin(along * (1.25f + pw_hash01(p, 61u + salt) * 2.4f) + phase * 0.37f) * (0.08f + stretch * 0.16f);
    const float q = (across + drift) * freq + along * skew + phase;
    const float s = std::sin(q * 6.28318530718f);
    // Creases sit where the sine crosses zero, two to a period. The power sets their sharpness: at
    // |s| = 0.5 a rough film keeps about 0.15, a smooth one about 0.003.
    const float crease = std::pow(clamp01(1.0f - std::abs(s)), power);
    const float weight = 0.48f + pw_hash01(p, 71u + salt) * 0.74f;
    height += (0.075f * s + 0.38f * crease) * weight;
    ridge += crease * weight;
    norm += weight;
  }
  const float ms = std::max(scale * (0.18f + 0.16f * roughness), 1.0f);
  const float micro = td_fbm01(px / ms, py / ms, p.seed ^ 0xa341316cu) - 0.5f;
  height += micro * (0.09f + 0.08f * roughness);
  return {height * p.crinkle, clamp01(ridge / std::max(norm, 1e-4f) * p.crinkle), micro};
}

// The height at a point between pixel centres along one axis (`dx`, `dy` the step to the next).
float pw_height_between(const PlasticWrapParams& p, float fx, float fy, float t, float dx, float dy) {
  const float h0 = pw_height_field(p, fx + 0.5f, fy + 0.5f).height;
  // At t = 0 the second point has no weight, so its costly evaluation is skipped.
  const float h1 = t > 0.0f ? pw_height_field(p, fx + dx + 0.5f, fy + dy + 0.5f).height : h0;
  return h0 * (1.0f - t) + h1 * t;
}

}  // namespace

// Takes the height on four sides of the pixel, turns the differences into a normal, and uses that
// normal both to bend the picture and to light the film.
Rgba plastic_wrap(const PlasticWrapParams& p, const PixelSite& s, Rgba c) {
  if (c.a == 0.0f) return c;
  const float x = float(s.x), y = float(s.y);
  const WrapField here = pw_height_field(p, x + 0.5f, y + 0.5f);
  // The probe distance follows the size of the folds within limits; a scale of 20 gives 1.7
  // pixels.
  const float eps = std::clamp(p.scale * 0.085f, 0.65f, 2.5f);
  float rise[4];
  const float side[4] = {x + eps, x - eps, y + eps, y - eps};
  for (int k = 0; k < 4; ++k) {
    // A probe usually falls between pixel centres, so the height is mixed from the two centres
    // around it. From x = 10 with eps 1.7 it falls at 11.7, giving 0.3 of column 11 and 0.7 of
    // column 12.
    const float f0 = std::floor(side[k]), t = side[k] - f0;
    rise[k] = k < 2 ? pw_height_between(p, f0, y, t, 1, 0) : pw_height_between(p, x, f0, t, 0, 1);
  }
  const float crinkle = p.crinkle, roughness = p.roughness, highlight = p.highlight;
  const float gain = (2.25f + 3.2f * crinkle) * (1.0f - 0.32f * roughness) * p.gradient_factor;
  // Negated so that the normal leans downhill, away from the rising film.
  const float nx = -(rise[0] - rise[1]) * gain, ny = -(rise[2] - rise[3]) * gain;
  const Rgba base = refracted_sample(s, nx, ny, p.refraction, p.dispersion);
  const SurfaceLight light = surface_light(nx, ny, p.light_angle, 0.78f);
  const float diffuse = light.diffuse;
  const float shade = std::clamp(0.76f + diffuse * (0.28f + 0.18f * crinkle), 0.68f, 1.24f);
  // Roughness lowers the exponent from 126 to 24, which widens the highlight, while the last
  // factor dims it.
  const float gloss = std::pow(std::max(light.n_dot_h, 0.0f), 126.0f - 102.0f * roughness) * highlight *
                      (0.28f + 1.55f * here.ridge) * (1.08f - 0.48f * roughness);
  const float glint = std::pow(here.ridge, 7.0f - 4.85f * roughness) * highlight *
                      (0.42f + 0.88f * std::max(light.n[0] * light.l[0] + light.n[1] * light.l[1], 0.0f));
  // Only grain that stands above the mean glints, and only on a ridge; full roughness removes it.
  const float micro_glint = std::max(here.micro, 0.0f) * here.ridge * highlight * (1.0f - roughness) * 0.18f;
  const float crease_shadow = here.ridge * crinkle * (0.075f - 0.05f * roughness);
  const float tint[3] = {p.tint_r, p.tint_g, p.tint_b};
  const float ta = clamp01(p.tint_a / 255.0f);
  const float haze_amount = p.haze * ta * (0.34f + 0.34f * here.ridge);
  float out[3] = {base.r, base.g, base.b};
  for (int i = 0; i < 3; ++i) {
    float v = out[i] * shade * (1.0f - crease_shadow);
    // Haze goes in before the highlights, so it veils the picture but doesn't dull the shine.
    v = v * (1.0f - haze_amount) + tint[i] * haze_amount;
    // Highlights take on up to 16 percent of the tint: a tint value of 55 at full alpha turns 255
    // into 223.
    v += (255.0f + (tint[i] - 255.0f) * 0.16f * ta) * (gloss + glint + micro_glint);
    out[i] = std::clamp(v, 0.0f, 255.0f);
  }
  return {out[0], out[1], out[2], base.a};
}

}  // namespace qv::gpu::cpu
