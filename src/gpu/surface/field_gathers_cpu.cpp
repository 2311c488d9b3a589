/*
 * Computes two gathers on the CPU for the rows y0 up to y1, so a caller can split an image into
 * bands. The shadow walks from a pixel back against the cast direction and keeps the strongest
 * caster it meets; the bokeh averages taps over an aperture whose size follows the depth at that
 * pixel. Both read neighbours through the same clamped bilinear lookup, so `in` and `out` must not
 * overlap. Both keep the source pixel's alpha.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "gpu/surface/field_gathers.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::gpu {

namespace {

float gather_smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Bilinear with the coordinates held inside the image; `at(x, y)` gives a texel's value.
template <class At>
auto bilinear_at(uint32_t width, uint32_t height, float px, float py, const At& at) {
  // Clamping comes before the conversion to unsigned, which is undefined for a negative float.
  // Width and height must be at least 1.
  px = std::clamp(px, 0.0f, float(width) - 1);
  py = std::clamp(py, 0.0f, float(height) - 1);
  const float fx = std::floor(px), fy = std::floor(py);
  const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float tx = px - fx, ty = py - fy;
  const auto top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
  const auto bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
  return top + (bottom - top) * ty;
}

float channel(uint32_t px, int c) { return float((px >> (8 * c)) & 0xFF); }
uint32_t pack_byte(float v) { return uint32_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

struct Linear4 {
  float r = 0, g = 0, b = 0, a = 0;
  Linear4 operator+(Linear4 o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  Linear4 operator-(Linear4 o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  Linear4 operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
};

}  // namespace

void field_long_shadow_cpu_rows(const DirGatherParams& p, const uint32_t* in, const float* caster, uint32_t* out,
                                uint32_t y0, uint32_t y1) {
  const uint32_t samples = std::clamp(p.samples, 1u, 256u);
  const float softness = std::clamp(p.p2, 0.0f, 1.0f);
  // Softness slows the fade along the shadow: halfway out, the weight is 0.5^4.5, about 0.04, at
  // softness 0 and 0.5^0.55, about 0.68, at softness 1.
  const float exponent = 4.5f + (0.55f - 4.5f) * softness;
  const auto texel = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t(y) * p.width + x;
    return std::clamp(caster[i], 0.0f, 1.0f) * (float(in[i] >> 24) / 255.0f);
  };
  // How strongly a point casts: the caster value times the layer's alpha, interpolated first and
  // put through the threshold after, so the edge stays smooth between pixels.
  const auto cast = [&](float x, float y) {
    return gather_smoothstep(p.p0 - p.p1, p.p0 + p.p1, bilinear_at(p.width, p.height, x, y, texel));
  };
  const float step = p.length_px / float(samples);
  const float ink[3] = {std::clamp(p.ink_r, 0.0f, 255.0f), std::clamp(p.ink_g, 0.0f, 255.0f),
                        std::clamp(p.ink_b, 0.0f, 255.0f)};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      float best = 0;
      for (uint32_t i = 1; i <= samples; ++i) {
        const float f = float(i) / float(samples);
        const float sx = float(x) - p.dir_x * step * float(i), sy = float(y) - p.dir_y * step * float(i);
        float v = cast(sx, sy);
        const float spread = softness * f * p.length_px * 0.075f;
        // The penumbra widens with distance: softness 1 and length 100 give 3.75 pixels at f =
        // 0.5. Below about a third of a pixel the two side lookups are skipped.
        if (spread > 0.35f) {
          const float nx = -p.dir_y * spread, ny = p.dir_x * spread;
          v = std::max(v, 0.72f * std::max(cast(sx + nx, sy + ny), cast(sx - nx, sy - ny)));
        }
        // Taking the maximum, not a sum, keeps the result independent of how many samples hit the
        // caster. At f = 1 the weight is 0.
        best = std::max(best, v * std::pow(1 - f, exponent));
      }
      // Where the pixel is itself a full caster, the shadow drops to 35 percent, so the caster
      // stays visible above its own shadow.
      const float amount = std::clamp(best * std::max(p.p3, 0.0f) * std::clamp(p.p4, 0.0f, 1.0f) *
                                          (1 - 0.65f * cast(float(x), float(y))),
                                      0.0f, 1.0f);
      const size_t i = size_t(y) * p.width + x;
      uint32_t word = in[i] & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        const float s = channel(in[i], c);
        // Multiply example: source 200 with ink 51 gives a target of 40, and an amount of 0.5
        // writes 120.
        const float target = p.blend_mode >= 0.5f ? ink[c] : s * ink[c] / 255.0f;
        word |= pack_byte(s + (target - s) * amount) << (8 * c);
      }
      out[i] = word;
    }
}

namespace {

// The aperture's weight at a tap offset (unit disc), 0 outside the shape.
float aperture_weight(const DepthBokehParams& p, float ox, float oy) {
  // The tap is turned backwards instead of turning the shape forwards.
  const float c = std::cos(-p.rotation), s = std::sin(-p.rotation);
  const float qx = ox * c - oy * s, qy = ox * s + oy * c;
  const float d = std::sqrt(qx * qx + qy * qy);
  if (d > 1) return 0;
  // A polygon with fewer than 3 sides falls back to the disc.
  const uint32_t sides = p.shape_id == 1 ? 6 : p.shape_id == 2 ? 8 : p.shape_id == 3 ? p.sides : 0;
  if (sides >= 3) {
    const float sector = 2 * std::numbers::pi_v<float> / float(sides);
    float phi = std::atan2(qy, qx) - sector / 2;
    phi = phi - sector * std::floor(phi / sector + 0.5f);  // folded into +-sector / 2
    // The corners lie on the unit circle and the edges cut inside it. For a hexagon the limit is
    // cos(30 degrees), about 0.866: a tap facing an edge's middle is dropped beyond that, one
    // facing a corner only beyond 1.
    if (d * std::cos(phi) > std::cos(std::numbers::pi_v<float> / float(sides))) return 0;
  }
  return 1 + std::max(p.rim_strength, 0.0f) * gather_smoothstep(0.55f, 1, d);
}

}  // namespace

void depth_bokeh_cpu_rows(const DepthBokehParams& p, const uint32_t* in, const float* depth, uint32_t* out,
                          uint32_t y0, uint32_t y1) {
  const auto texel = [&](uint32_t x, uint32_t y) {
    const uint32_t px = in[size_t(y) * p.width + x];
    return Linear4{channel(px, 0) / 255, channel(px, 1) / 255, channel(px, 2) / 255, channel(px, 3) / 255};
  };
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const size_t i = size_t(y) * p.width + x;
      const float r = std::max(p.max_radius, 0.0f) * std::clamp(depth[i], 0.0f, 1.0f);
      out[i] = in[i];
      // The copy above already stands as the result for each early exit. The negated test also
      // sends a NaN radius this way.
      if (!(r >= 0.5f)) continue;
      const float wanted = std::ceil(std::numbers::pi_v<float> * r * r);
      // About one tap per covered pixel, between 12 and 256: radius 1 wants 4 and gets 12, radius
      // 3 wants 29 and gets 16 under the default tap_count.
      const uint32_t taps = uint32_t(std::clamp(std::min(wanted, float(p.tap_count)), 12.0f, 256.0f));
      Linear4 sum;
      float weights = 0, bloom[3] = {0, 0, 0};
      for (uint32_t k = 0; k < taps; ++k) {
        // The square root spreads the taps evenly by area; with 16 taps the distances run from
        // about 0.18 to 0.98.
        const float angle = float(k) * 2.39996322973f, dist = std::sqrt((float(k) + 0.5f) / float(taps));
        const float ox = std::cos(angle) * dist, oy = std::sin(angle) * dist;
        const float w = aperture_weight(p, ox, oy);
        if (w <= 0) continue;
        const Linear4 t = bilinear_at(p.width, p.height, float(x) + ox * r, float(y) + oy * r, texel);
        // Interpolation ran on the encoded straight values; decoding and multiplying by alpha
        // follow, so clear taps add no colour.
        const Linear4 c{optics_glow::srgb_decode(t.r) * t.a, optics_glow::srgb_decode(t.g) * t.a,
                        optics_glow::srgb_decode(t.b) * t.a, t.a};
        sum = sum + c * w;
        weights += w;
        const float lum = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;  // of the premultiplied colour
        const float boost = p.gain * std::pow(std::max(lum - p.threshold, 0.0f), p.power) * w;
        bloom[0] += c.r * boost, bloom[1] += c.g * boost, bloom[2] += c.b * boost;
      }
      if (!(weights > 0)) continue;
      const Linear4 mean = sum * (1 / weights);
      const float colour[3] = {mean.r, mean.g, mean.b};
      uint32_t word = in[i] & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        // Dividing by the mean alpha undoes the premultiplication. The bloom is added after that,
        // divided by the weights alone.
        const float straight = mean.a > 0 ? colour[c] / mean.a : 0.0f;
        word |= pack_byte(optics_glow::srgb_encode(straight + bloom[c] / weights) * 255) << (8 * c);
      }
      out[i] = word;
    }
}

}  // namespace qv::gpu
