// The height material's CPU twin: height_material.glsl and its two passes, step for step.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "gpu/surface/height_material.hpp"

namespace qv::gpu {
namespace height_twin {

struct V2 {
  float x = 0, y = 0;
};
struct V3 {
  float x = 0, y = 0, z = 0;
};
// Carries either a premultiplied linear colour with alpha in w, or one entry of the normal pass: x
// and y of the tilt, height in z, gradient length in w.
struct V4 {
  float x = 0, y = 0, z = 0, w = 0;
};

V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
V4 operator+(V4 a, V4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
V4 operator*(V4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len(V2 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero; the callers here pass a positive z, which ensures that.
V3 normalized(V3 a) {
  const float l = std::sqrt(dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}

// Based on floor, so -0.25 gives 0.75 and patterns run on unbroken across zero.
float fract(float v) { return v - std::floor(v); }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
V4 mix4(V4 a, V4 b, float t) { return a * (1.0f - t) + b * t; }
float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float hash21(V2 v) { return fract(std::sin(dot(v, {127.1f, 311.7f})) * 43758.5453123f); }

// Blends the hashes of the four surrounding lattice points. The weights flatten out at the lattice
// lines, so no creases show up in normals taken from the noise.
float value_noise(V2 v) {
  const V2 i{std::floor(v.x), std::floor(v.y)}, f{fract(v.x), fract(v.y)};
  const V2 u{f.x * f.x * (3.0f - 2.0f * f.x), f.y * f.y * (3.0f - 2.0f * f.y)};
  const float a = hash21(i), b = hash21(i + V2{1, 0}), c = hash21(i + V2{0, 1}), d = hash21(i + V2{1, 1});
  return mixf(mixf(a, b, u.x), mixf(c, d, u.x), u.y);
}

// The amplitudes add up to 0.9375, so the middle of the range is about 0.47. The callers subtract
// 0.47 or 0.5 to get a value that swings both ways.
float fbm4(V2 v) {
  float sum = 0.0f, amplitude = 0.5f;
  for (int i = 0; i < 4; ++i) {
    sum += amplitude * value_noise(v);
    v = v * 2.03f;
    amplitude *= 0.5f;
  }
  return sum;
}

// Takes 0..255, while to_srgb gives back 0..1; the caller scales by 255 itself.
float to_linear(float c) {
  const float s = c / 255.0f;
  return s > 0.04045f ? std::pow((s + 0.055f) / 1.055f, 2.4f) : s / 12.92f;
}
float to_srgb(float l) {
  l = std::clamp(l, 0.0f, 1.0f);
  return l > 0.0031308f ? 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f : l * 12.92f;
}

// A coordinate held to the frame before it becomes an index; no number counts as the low edge.
int frame_index(float v, int n) { return v >= 0.0f ? (v < float(n) ? int(v) : n - 1) : 0; }

// A read-only view of the parameters, the layer and the field. It owns none of them, so they must
// outlive it. Once set_pyramid has run nothing in it changes, which lets the parallel rows share
// one instance.
class Material {
 public:
  Material(const HeightMaterialParams& p, const uint8_t* in, const float* field)
      : p_(p), in_(in), field_(field), w_(int(p.width)), h_(int(p.height)) {}

  // Does not hold the coordinates to the frame; callers must do so.
  float base(int x, int y) const { return std::clamp(field_[index(x, y)], 0.0f, 1.0f); }

  // The field's height after the structure for `kind` is pressed into it. It clamps its
  // coordinates because normal asks for neighbours one pixel outside the frame. Where the field is
  // 0 the result is 0, so no structure appears outside the shape.
  float structured(int x, int y) const {
    x = std::clamp(x, 0, w_ - 1), y = std::clamp(y, 0, h_ - 1);
    const float b = base(x, y);
    if (b <= 0.000001f) return 0.0f;
    if (p_.perturbation <= 0.000001f) return b;
    const V2 q = V2{float(x), float(y)} * (1.0f / std::max(p_.feature_scale_px, 1.0f));
    const float coverage = smooth(0.0f, std::max(p_.feather * 0.2f, 0.002f), b);
    float g;
    if (p_.kind == 0) {
      g = (fbm4(q + V2{p_.flow, -p_.flow} * 2.0f + V2{p_.seed * 0.013f, p_.seed * 0.013f}) - 0.47f) * 0.9f;
    } else if (p_.kind <= 3) {
      // A dome around the centre: g is 0.5 in the middle and -0.5 from radius_px outwards.
      const float r = len(V2{float(x) - p_.center_x, float(y) - p_.center_y}) / std::max(p_.radius_px, 1.0f);
      g = std::sqrt(std::max(1.0f - r * r, 0.0f)) - 0.5f;
    } else if (p_.kind == 4) {
      const float a = std::atan2(p_.light_y, p_.light_x);
      const float t = dot(q, {std::cos(a), std::sin(a)}) + p_.flow;
      // A triangle wave across the light's direction, running between 0.75 and -0.25 once per
      // feature.
      g = std::abs(fract(t) * 2.0f - 1.0f) - 0.25f;
    } else if (p_.kind == 5) {
      g = fbm4(V2{q.x * (1.0f + 2.0f * p_.anisotropy) + p_.seed * 0.021f, q.y + p_.seed * 0.021f}) - 0.5f;
    } else if (p_.kind == 6) {
      const float ca = std::cos(p_.center_x), sa = std::sin(p_.center_x);
      const V2 r{q.x * ca + q.y * sa + 0.137f * p_.seed, -q.x * sa + q.y * ca + 0.193f * p_.seed};
      // The second wave runs at twice the phase, so each whole number of flow brings back the same
      // pattern.
      const float phase = kTau * p_.flow;
      g = 0.25f * (std::sin(kTau * 1.54304893f * r.x + phase) + std::sin(kTau * 1.63615403f * r.y - 2.0f * phase));
    } else if (p_.kind == 7) {
      g = (fbm4(q * 0.72f + V2{p_.seed * 0.009f, p_.seed * 0.009f}) - 0.5f) * 0.45f;
    } else {
      const V2 cell{std::floor(q.x), std::floor(q.y)}, local{fract(q.x) - 0.5f, fract(q.y) - 0.5f};
      // Perturbation also sets how many cells carry a bead: at 0.3, cells hashing below 0.7 stay
      // empty, leaving about 3 in 10.
      const float enabled =
          hash21(cell + V2{p_.seed, p_.seed}) < 1.0f - std::clamp(p_.perturbation, 0.0f, 1.0f) ? 0.0f : 1.0f;
      // The bead ends about 0.44 of a cell from the centre, so it never touches its cell's border.
      g = (std::sqrt(std::max(1.0f - std::min(5.2f * dot(local, local), 1.0f), 0.0f)) - 0.45f) * enabled;
    }
    // A g of 0 gives half the field's height, not the full height. The clamp comes before the
    // scaling, so the result never exceeds the field.
    return std::clamp(0.5f + g * p_.perturbation, 0.0f, 1.0f) * b * coverage;
  }

  // Splits the plane into cells around jittered points, tilts each cell as one flat facet and adds
  // a slope near the borders. It takes the place of the structured height and its differences, but
  // fills the same four values as normal.
  V4 crystal(int x, int y) const {
    const float scale = std::max(p_.feature_scale_px, 2.0f);
    const V2 q = V2{float(x) + 0.5f, float(y) + 0.5f} * (1.0f / scale);
    const V2 home{std::floor(q.x), std::floor(q.y)};
    const float jitter = std::clamp(p_.center_y, 0.0f, 1.0f);
    float d1 = 1e30f, d2 = 1e30f;
    V2 nearest, second, nearest_cell;
    // A point never leaves its own cell, since the hash and the jitter are both within 0..1, so
    // the search covers just the adjoining cells. Jitter 0 gives a plain square grid.
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        const V2 cell = home + V2{float(i), float(j)};
        const V2 h{hash21(cell + V2{0.017f * p_.seed, 13.7f}), hash21(cell + V2{37.1f, 0.021f * p_.seed})};
        const V2 point = cell + V2{0.5f, 0.5f} + (h - V2{0.5f, 0.5f}) * jitter;
        const V2 e = q - point;
        const float d = dot(e, e);
        if (d < d1) {
          // The old nearest point moves down to second before it is overwritten.
          d2 = d1, second = nearest;
          d1 = d, nearest = point, nearest_cell = cell;
        } else if (d < d2) {
          d2 = d, second = point;
        }
      }
    const V2 across = second - nearest;
    const float span = std::max(len(across), 0.000001f);
    // Distance to the line midway between the two points, in pixels. For points at 0 and 1 and a
    // position of 0.3, the squares are 0.09 and 0.49, giving 0.4 / 2 = 0.2 of a cell.
    const float edge = std::max((d2 - d1) / (2.0f * span), 0.0f) * scale;
    const float w = std::max(p_.center_x, 0.0f);
    // Full up to half a pixel before the bevel width and gone half a pixel after it: width 3 fades
    // from 2.5 to 3.5.
    const float bevel = w > 0.0001f ? 1.0f - smooth(std::max(w - 0.5f, 0.0f), w + 0.5f, edge) : 0.0f;
    // Hashed from the cell, not the pixel, so the tilt is constant over a facet.
    const V2 plate{hash21(nearest_cell + V2{0.019f * p_.seed, 71.3f}) - 0.5f,
                   hash21(nearest_cell + V2{19.1f, 0.023f * p_.seed}) - 0.5f};
    const float b = base(x, y);
    const V2 differences{base(std::min(x + 1, w_ - 1), y) - base(std::max(x - 1, 0), y),
                         base(x, std::min(y + 1, h_ - 1)) - base(x, std::max(y - 1, 0))};
    const V2 slope = (plate * (p_.normal_strength * 0.8f) + across * (1.0f / span) * (bevel * 0.65f)) *
                         (p_.perturbation * b) -
                     differences * p_.normal_strength;
    return {slope.x, slope.y, b * (0.5f + 0.12f * plate.x), len(slope)};
  }

  // Differences span two pixels and are not halved; at the frame's border clamping repeats the
  // edge pixel. The stored gradient leaves out normal_strength, and where it is 0 shaded_pixel
  // returns the source pixel.
  V4 normal(int x, int y) const {
    if (p_.kind == 8 && p_.perturbation > 0.000001f) return crystal(x, y);
    const float c = structured(x, y);
    const V2 d{structured(x + 1, y) - structured(x - 1, y), structured(x, y + 1) - structured(x, y - 1)};
    const V3 n = normalized({-d.x * p_.normal_strength, -d.y * p_.normal_strength, 1.0f});
    return {n.x, n.y, c, len(d)};
  }

  V4 premultiplied(int x, int y) const {
    const uint8_t* c = in_ + size_t(index(x, y)) * 4;
    const float a = float(c[3]) / 255.0f;
    return {to_linear(c[0]) * a, to_linear(c[1]) * a, to_linear(c[2]) * a, a};
  }

  // The weights need no clamping: beyond the frame both indices land on the same edge texel. At
  // -0.3 the weight is 0.7, but x0 and x1 are both 0.
  template <class Texel>
  static V4 bilinear(V2 at, int w, int h, const Texel& texel) {
    const float fx = std::floor(at.x), fy = std::floor(at.y);
    const float tx = at.x - fx, ty = at.y - fy;
    const int x0 = frame_index(fx, w), y0 = frame_index(fy, h);
    const int x1 = frame_index(fx + 1.0f, w), y1 = frame_index(fy + 1.0f, h);
    return mix4(mix4(texel(x0, y0), texel(x1, y0), tx), mix4(texel(x0, y1), texel(x1, y1), tx), ty);
  }

  // Keeps pointers only: both vectors must stay alive and unmoved while sampling goes on.
  void set_pyramid(const std::vector<V4>* fine, const std::vector<V4>* coarse) { fine_ = fine, coarse_ = coarse; }

  V4 sample(V2 at) const {
    const V4 plain = bilinear(at, w_, h_, [&](int x, int y) { return premultiplied(x, y); });
    if (!fine_) return plain;
    // These sizes are the row strides of the two levels, so blur_width and blur_height must match
    // the finer one. The halving rounds up just as pyramid_levels does.
    const int fw = int(p_.blur_width), fh = int(p_.blur_height), cw = (fw + 1) / 2, ch = (fh + 1) / 2;
    const float s = p_.blur_scale;
    // The half-pixel shifts line up texel centres across scales: at scale 4, position 10 becomes
    // 10.5 / 4 - 0.5 = 2.125.
    const V4 fine = bilinear(V2{(at.x + 0.5f) / s - 0.5f, (at.y + 0.5f) / s - 0.5f}, fw, fh,
                             [&](int x, int y) { return (*fine_)[size_t(y) * fw + x]; });
    const V4 coarse = bilinear(V2{(at.x + 0.5f) / (2.0f * s) - 0.5f, (at.y + 0.5f) / (2.0f * s) - 0.5f}, cw, ch,
                               [&](int x, int y) { return (*coarse_)[size_t(y) * cw + x]; });
    const V4 filtered = mix4(fine, coarse, p_.blur_lod);
    // Eases the pyramid in so that small radii do not jump: radius 4 is the plain layer, 6 an even
    // mix, 8 and above the pyramid alone.
    return p_.radius_px < 8.0f ? mix4(plain, filtered, smooth(4.0f, 8.0f, p_.radius_px)) : filtered;
  }

  // Averages 1 to 12 taps on a spiral around `at`. Without any reach a single sample is enough.
  // The sum stays premultiplied, so clear areas do not darken the colour.
  V4 transmitted(V2 at) const {
    const uint32_t taps = std::min(std::max(p_.sample_taps, 1u), 12u);
    const float reach = p_.kind == 5 ? p_.radius_px : p_.roughness * 24.0f;
    if (reach <= 0.000001f) return sample(at);
    // Anisotropy 1 stretches the spiral to 3 times its width and squeezes it to 0.35 of its
    // height.
    const V2 stretch{1.0f + 2.0f * p_.anisotropy, 1.0f - 0.65f * p_.anisotropy};
    V4 sum;
    for (uint32_t tap = 0; tap < taps; ++tap) {
      const float phi = (float(tap) + 0.5f) * 2.39996323f + 0.113f * p_.seed;
      const float radius = std::sqrt((float(tap) + 0.5f) / float(taps)) * reach;
      sum = sum + sample(at + V2{std::cos(phi) * radius * stretch.x, std::sin(phi) * radius * stretch.y});
    }
    return sum * (1.0f / float(taps));
  }

  int index(int x, int y) const { return y * w_ + x; }

 private:
  static constexpr float kTau = 6.28318530718f;
  const HeightMaterialParams& p_;
  const uint8_t* in_;
  const float* field_;
  int w_, h_;
  const std::vector<V4>* fine_ = nullptr;
  const std::vector<V4>* coarse_ = nullptr;
};

// A nearly clear sample gives black, avoiding a division by almost nothing.
V3 unpremultiplied(V4 c) { return c.w > 0.000001f ? V3{c.x / c.w, c.y / c.w, c.z / c.w} : V3{}; }

// Builds the levels from finest to coarsest, each from the one before; level 0 reads the layer
// itself. An empty result means no pyramid.
std::vector<std::vector<V4>> pyramid_levels(const HeightMaterialParams& p, const Material& m) {
  std::vector<std::vector<V4>> levels;
  const uint32_t n = height_material_pyramid_levels(p);
  uint32_t w = p.width, h = p.height;
  for (uint32_t level = 0; level < n; ++level) {
    // Rounds up so an odd last column or row keeps a texel: 5 becomes 3.
    const uint32_t ow = w / 2 + (w & 1), oh = h / 2 + (h & 1);
    std::vector<V4> out(size_t(ow) * oh);
    for (uint32_t y = 0; y < oh; ++y)
      for (uint32_t x = 0; x < ow; ++x) {
        V4 sum;
        float count = 0;
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t sx = x * 2 + i, sy = y * 2 + j;
            if (sx >= w || sy >= h) continue;
            sum = sum + (level == 0 ? m.premultiplied(int(sx), int(sy)) : levels.back()[size_t(sy) * w + sx]);
            count += 1;
          }
        // Divides by the texels actually found, so the edge is not darkened: at width 5 the last
        // column averages 2 texels, or 1 in an odd corner.
        out[size_t(y) * ow + x] = sum * (1.0f / std::max(count, 1.0f));
      }
    levels.push_back(std::move(out));
    w = ow, h = oh;
  }
  return levels;
}

// Shades one pixel in linear light: refract and sample the layer, absorb, light, add the glow,
// then mix over the source and encode. It reads neighbouring entries of `normals` for the caustic,
// so that array must be complete first.
uint32_t shaded_pixel(const HeightMaterialParams& p, const Material& m, const std::vector<V4>& normals, int x,
                      int y, uint32_t word) {
  const int w = int(p.width), h = int(p.height);
  const V4 field = normals[size_t(m.index(x, y))];
  const float height = field.z, gradient = field.w;
  const float coverage = smooth(0.0f, std::max(p.feather * 0.2f, 0.002f), height);
  // Outside the shape, or where the surface is flat, the source word is returned untouched.
  if (coverage <= 0.000001f || gradient <= 0.000001f) return word;
  // The stored x and y are taken as a slope over z = 1, whichever branch of normal wrote them.
  const V3 n = normalized({field.x, field.y, 1.0f});
  const float ior = std::max(p.ior, 1.0001f);
  const float thickness = p.thickness_px * mixf(0.35f, 1.0f, height);
  // With ior 1.5 and thickness_px 12, a height of 1 gives a reach of 4 pixels, and a height near 0
  // about 1.4; the tilt then scales it.
  const float bend = (1.0f - 1.0f / ior) * std::max(thickness, 0.0f);
  const V2 here{float(x) + n.x * bend, float(y) + n.y * bend};
  V3 light_through = unpremultiplied(m.transmitted(here));
  if (p.dispersion_px > 0.000001f) {
    const float l = len({n.x, n.y});
    const V2 dir = l > 0.0f ? V2{n.x / l, n.y / l} : V2{};
    // Red is read further along the tilt and blue further back, while green keeps the undispersed
    // sample. This costs two more full transmitted gathers.
    light_through.x = unpremultiplied(m.transmitted(here + dir * p.dispersion_px)).x;
    light_through.z = unpremultiplied(m.transmitted(here - dir * p.dispersion_px)).z;
  }
  // Absorption grows with height: 0.4 at full height leaves exp(-1), about 37 percent.
  light_through.x *= std::exp(-std::max(p.absorption_r, 0.0f) * height * 2.5f);
  light_through.y *= std::exp(-std::max(p.absorption_g, 0.0f) * height * 2.5f);
  light_through.z *= std::exp(-std::max(p.absorption_b, 0.0f) * height * 2.5f);

  const V3 light = normalized({p.light_x, p.light_y, 1.4f});
  const V3 halfway = normalized({light.x, light.y, light.z + 1.0f});
  // Reflection when seen head-on; squared, ior 1.5 gives 0.04.
  float f0 = (1.0f - ior) / (1.0f + ior);
  f0 *= f0;
  const float facing = std::clamp(n.z, 0.0f, 1.0f);
  const float fresnel = (f0 + (1.0f - f0) * std::pow(1.0f - facing, 5.0f)) * p.fresnel;
  // Roughness widens the highlight by lowering the exponent from 96 to 7. The last factor fades it
  // out on almost flat ground.
  const float highlight = std::pow(std::max(dot(n, halfway), 0.0f), mixf(96.0f, 7.0f, p.roughness)) * p.specular *
                          (0.16f + 2.4f * fresnel) * smooth(0.0f, 0.008f, gradient);
  const float rim = std::pow(1.0f - facing, 2.2f) * p.rim;
  float focus = 0.0f;
  if (p.caustic > 0.000001f) {
    const auto at = [&](int cx, int cy) {
      return normals[size_t(m.index(std::clamp(cx, 0, w - 1), std::clamp(cy, 0, h - 1)))];
    };
    // How fast the tilt changes between neighbours, across and down; either sign of bending counts
    // as focus.
    const float curvature = std::abs((at(x + 1, y).x - at(x - 1, y).x) + (at(x, y + 1).y - at(x, y - 1).y)) * 0.5f;
    focus = std::pow(smooth(0.01f, 0.18f, std::clamp(2.0f * curvature + 0.8f * gradient, 0.0f, 1.0f)),
                     mixf(1.25f, 5.0f, p.caustic_sharpness)) *
            p.caustic * 0.9f;
  }
  const float shade = mixf(p.ambient, 1.0f, std::max(dot(n, light), 0.0f));
  const float lit = (1.0f - 0.55f * fresnel) * shade * (1.0f - (1.0f - shade) * p.shadow);
  float rgb[3] = {light_through.x * lit, light_through.y * lit, light_through.z * lit};
  if (p.kind == 5) {
    // For kind 5 the red absorption alone sets the haze for all three channels: 0.2 gives 0.44,
    // and the cap keeps some of the layer visible.
    const float haze = std::clamp(2.2f * p.absorption_r, 0.0f, 0.72f);
    const float tint[3] = {0.94f, 0.955f, 0.97f};
    for (int c = 0; c < 3; ++c) rgb[c] = mixf(rgb[c], tint[c], haze);
  }
  const float glow[3] = {0.72f, 0.86f, 1.0f};
  const float amount = std::clamp(p.mix_amount * p.strength * coverage, 0.0f, 1.0f);
  uint32_t out = word & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const float energy = highlight + 0.55f * rim + glow[c] * 0.28f * focus;
    // Energy closes part of the remaining gap to white, so it brightens without passing 1: 0.2
    // with energy 0.5 becomes about 0.51.
    const float material = 1.0f - (1.0f - std::clamp(rgb[c], 0.0f, 1.0f)) * std::exp(-energy);
    const float mixed = mixf(to_linear(float((word >> (8 * c)) & 0xFFu)), material, amount);
    const float encoded = std::clamp(to_srgb(mixed), 0.0f, 1.0f);
    // The clamp above limits this to 255, so a channel cannot spill into the next one.
    out |= uint32_t(std::floor(encoded * 255.0f + 0.5f)) << (8 * c);
  }
  return out;
}

}  // namespace height_twin

// Runs the normal pass over the whole frame, then the shading pass. `out` must not overlap `in`,
// because rows written in parallel still sample the layer around them.
void height_material_cpu(const HeightMaterialParams& p, const uint8_t* in, const float* height_field, uint8_t* out) {
  using namespace height_twin;
  const size_t pixels = size_t(p.width) * p.height;
  if (pixels == 0) return;
  const auto word_at = [&](size_t i) {
    return uint32_t(in[i * 4]) | uint32_t(in[i * 4 + 1]) << 8 | uint32_t(in[i * 4 + 2]) << 16 |
           uint32_t(in[i * 4 + 3]) << 24;
  };
  // Shifts fix red as the first byte whatever the machine's byte order.
  const auto put = [&](size_t i, uint32_t v) {
    for (int c = 0; c < 4; ++c) out[i * 4 + c] = uint8_t(v >> (8 * c));
  };
  // With no strength, no mix or no refraction the layer is copied as it is, before any pass runs.
  if (p.strength <= 0.000001f || p.mix_amount <= 0.000001f || p.ior <= 1.0001f) {
    std::copy(in, in + pixels * 4, out);
    return;
  }
  Material m(p, in, height_field);
  const auto levels = pyramid_levels(p, m);
  // Sampling blends the two coarsest levels, so with fewer than two it stays on the plain layer.
  if (levels.size() >= 2) m.set_pyramid(&levels[levels.size() - 2], &levels.back());
  std::vector<V4> normals(pixels);
  const auto rows = [&](auto body) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, p.height), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t y = r.begin(); y < r.end(); ++y)
        for (uint32_t x = 0; x < p.width; ++x) body(int(x), int(y), size_t(y) * p.width + x);
    });
  };
  // The parallel loop returns only when its rows are finished, so the shading below can read any
  // neighbour's normal.
  rows([&](int x, int y, size_t i) { normals[i] = m.normal(x, y); });
  rows([&](int x, int y, size_t i) { put(i, shaded_pixel(p, m, normals, x, y, word_at(i))); });
}

}  // namespace qv::gpu
