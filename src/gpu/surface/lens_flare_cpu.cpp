/*
 * Adds a lens flare to a packed picture on the CPU, in linear light. Colours, widths and the
 * picture's highlights are worked out once per call, then each pixel gathers light into two sums:
 * a soft one that is screened over the picture and a hot one that is added after it. Highlights
 * are sampled from the whole input whatever rows are asked for, so bands computed separately
 * agree. That holds only while the input stays unchanged, so bands must not be written back into
 * it before all of them are done.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "gpu/surface/lens_flare.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::gpu {

namespace {

struct V3 {
  float r = 0, g = 0, b = 0;
  V3 operator+(V3 o) const { return {r + o.r, g + o.g, b + o.b}; }
  V3 operator*(float s) const { return {r * s, g * s, b * s}; }
  V3& operator+=(V3 o) { return *this = *this + o; }
};
V3 mix3(V3 a, V3 b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
V3 linear(float r, float g, float b) {
  return {optics_glow::srgb_decode(r), optics_glow::srgb_decode(g), optics_glow::srgb_decode(b)};
}
// Takes the squared distance, which saves callers a root. At one sigma it gives exp(-0.5), about
// 0.61; sigma must not be 0.
float gauss(float d2, float sigma) { return std::exp(-d2 / (2 * sigma * sigma)); }
float fract(float v) { return v - std::floor(v); }
float flare_hash(float x, float y) { return fract(std::sin(x * 127.1f + y * 311.7f) * 43758.5453f); }
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Three cosines about a third of a turn apart, scaled so that the largest channel is 1. At t = 0
// the result is about (1, 0.26, 0.26), and the hues repeat when t grows by 1.
V3 spectral(float t) {
  constexpr float two_pi = 2 * std::numbers::pi_v<float>;
  const V3 c{0.5f + 0.5f * std::cos(two_pi * t), 0.5f + 0.5f * std::cos(two_pi * (t + 0.33f)),
             0.5f + 0.5f * std::cos(two_pi * (t + 0.67f))};
  return c * (1 / std::max({c.r, c.g, c.b, 0.0001f}));
}

// Three colour lobes split along the ghost's axis by the dispersion, and a wide faint one.
V3 bloom(const LensFlareParams& p, float dx, float dy, float radius, float axis_x, float axis_y, V3 colour,
         float amp) {
  const float sigma = std::max(radius, 1.0f);
  const float axis_len = std::sqrt(axis_x * axis_x + axis_y * axis_y);
  // A ghost on the optical centre has no direction to split along, so the x axis stands in and the
  // division by a length near 0 is avoided.
  const float ux = axis_len <= 0.001f ? 1.0f : axis_x / axis_len, uy = axis_len <= 0.001f ? 0.0f : axis_y / axis_len;
  // With dispersion 1, coating 0 and sigma 10 the red and blue lobes each move 1.12 pixels.
  const float shift = p.dispersion * (0.35f + 0.45f * p.coating) * sigma * 0.32f;
  // A lobe peaks where the offset cancels s. With a positive shift, red therefore lands farther
  // from the optical centre than green, and blue nearer to it.
  const auto lobe = [&](float s) {
    const float x = dx + ux * s, y = dy + uy * s;
    return gauss(x * x + y * y, sigma);
  };
  const float d2 = dx * dx + dy * dy;
  // Added after the colour is multiplied in, so this part is the same in all three channels.
  const float wide = gauss(d2, 1.45f * sigma) * amp * 0.035f;
  return {colour.r * (lobe(-shift) * amp * 0.18f + wide), colour.g * (lobe(0) * amp * 0.18f + wide),
          colour.b * (lobe(shift) * amp * 0.18f + wide)};
}

struct Highlight {
  float x, y, lift;
  V3 tint;
};

// The picture's highlights at the sample points.
std::vector<Highlight> highlight_samples(const LensFlareParams& p, const uint32_t* in) {
  std::vector<Highlight> out;
  if (p.source_mode == 0 || p.width == 0 || p.height == 0) return out;
  // The threshold is decoded because the luminance it is compared with is linear.
  const float t = optics_glow::srgb_decode(p.threshold);
  const V3 streak = linear(p.streak_r, p.streak_g, p.streak_b);
  for (const FlareSamplePoint& at : lens_flare_sample_points(p.width, p.height)) {
    const uint32_t px = in[size_t(uint32_t(at.y)) * p.width + uint32_t(at.x)];
    const V3 c = linear(float(px & 0xFF) / 255, float((px >> 8) & 0xFF) / 255, float((px >> 16) & 0xFF) / 255);
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    // Light above the threshold, as a share of the room left up to 1, raised to the falloff and
    // scaled by alpha. With a linear threshold of 0.5, a luminance of 0.75 gives 0.5, and falloff
    // 2 makes that 0.25. The floors keep a threshold of 1 from dividing by zero.
    const float lift = std::pow(std::clamp((l - t) / std::max(1 - t, 0.001f), 0.0f, 1.0f), std::max(p.falloff, 0.001f)) *
                       (float(px >> 24) / 255);
    // Each highlight kept costs a veil, a possible streak and four ghosts at every pixel, so the
    // faintest are dropped here.
    if (lift <= 0.002f) continue;
    out.push_back({at.x, at.y, lift, mix3(c, streak, 0.35f + 0.35f * p.coating)});
  }
  return out;
}

// In the default rounding mode halves go to the even byte, so 126.5 becomes 126.
uint32_t pack_rounded(float c) { return uint32_t(std::clamp(std::nearbyint(c * 255), 0.0f, 255.0f)); }

}  // namespace

std::array<FlareSamplePoint, kFlareSamplePoints> lens_flare_sample_points(uint32_t width, uint32_t height) {
  std::array<FlareSamplePoint, kFlareSamplePoints> out{};
  // Without this, width - 1 would wrap round to the largest unsigned value.
  if (width == 0 || height == 0) return out;
  for (int gy = 0; gy < 6; ++gy)
    for (int gx = 0; gx < 10; ++gx) {
      // The jitter is at most 0.175 of a cell either way, so a point stays inside its own cell. In
      // a 1920 wide picture the first column falls between x = 62.4 and 129.6.
      const float jx = (flare_hash(float(gx) + 13, float(gy) + 7) - 0.5f) * 0.35f;
      const float jy = (flare_hash(float(gx) + 3, float(gy) + 19) - 0.5f) * 0.35f;
      out[size_t(gy * 10 + gx)] = {std::clamp((float(gx) + 0.5f + jx) / 10 * float(width), 0.0f, float(width - 1)),
                                   std::clamp((float(gy) + 0.5f + jy) / 6 * float(height), 0.0f, float(height - 1))};
    }
  return out;
}

void lens_flare_cpu_rows(const LensFlareParams& p, std::span<const GhostGpu> ghosts, const uint32_t* in, uint32_t* out,
                         uint32_t y0, uint32_t y1) {
  const V3 core = linear(p.core_r, p.core_g, p.core_b), tint = linear(p.tint_r, p.tint_g, p.tint_b);
  const V3 streak = linear(p.streak_r, p.streak_g, p.streak_b);
  std::vector<V3> ghost_colours;
  for (uint32_t i = 0; i < p.ghost_count && i < ghosts.size(); ++i)
    ghost_colours.push_back(linear(ghosts[i].color_r, ghosts[i].color_g, ghosts[i].color_b));
  const std::vector<Highlight> highlights = highlight_samples(p, in);
  const float glow_weight = 0.10f + 0.38f * p.glow + 0.18f * p.veiling_glare;
  const float halo_outer = std::max({p.halo_sigma, p.halo_r, 1.15f * p.glow_sigma});
  const float halo_inner = std::max(0.38f * p.halo_sigma, 1.0f);
  const float haze_sigma = std::max(0.42f * p.starburst_len, 4 * p.core_sigma);
  const float veil_sigma = std::max(p.glow_sigma * (0.35f + 0.35f * p.veiling_glare), 2.0f);
  const float image_sx = std::max(0.72f * p.streak_sx, 2.0f), image_sy = std::max(1.25f * p.streak_sy, 0.75f);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      V3 soft, hot;
      if (p.source_mode != 1) {
        const float dx = px - p.ax, dy = py - p.ay, r2 = dx * dx + dy * dy;
        hot += core * (1.3f * gauss(r2, p.core_sigma));
        soft += tint * (gauss(r2, p.glow_sigma) * glow_weight);
        if (p.streak > 0.001f) {
          // Turns the offset into the streak's own axes: lx runs along it and ly across.
          const float lx = dx * p.cos_a + dy * p.sin_a, ly = -dx * p.sin_a + dy * p.cos_a;
          soft += streak * (p.streak * std::exp(-lx * lx / (2 * p.streak_sx * p.streak_sx) -
                                                ly * ly / (2 * p.streak_sy * p.streak_sy)));
        }
        if (p.halo > 0.001f)
          soft += mix3(tint, {1, 1, 1}, 0.35f) *
                  (p.halo * (0.12f * gauss(r2, halo_outer) + 0.04f * gauss(r2, halo_inner)));
        for (size_t i = 0; i < ghost_colours.size(); ++i) {
          const GhostGpu& g = ghosts[i];
          const float radius = std::max(g.radius * (1.25f + 0.10f * p.squeeze), 1.0f);
          const float gx = px - g.gx, gy = py - g.gy;
          // Past about 4.7 radii even the wide lobe is down to some 0.0002 of the amplitude, so
          // the costly part is skipped.
          if (gx * gx + gy * gy > 22 * radius * radius) continue;
          soft += bloom(p, gx, gy, radius, g.gx - p.ox, g.gy - p.oy, ghost_colours[i], std::max(g.amp, 0.0f));
        }
        if (p.starburst > 0.001f && p.starburst_len > 0)
          soft += mix3(tint, core, 0.45f) * (gauss(r2, haze_sigma) * p.starburst * 0.045f);
      }
      for (const Highlight& h : highlights) {
        const float dx = px - h.x, dy = py - h.y;
        soft += h.tint * (gauss(dx * dx + dy * dy, veil_sigma) * h.lift * (0.025f + 0.06f * p.veiling_glare));
        if (p.streak > 0.001f) {
          const float lx = dx * p.cos_a + dy * p.sin_a, ly = -dx * p.sin_a + dy * p.cos_a;
          const float shape = std::exp(-lx * lx / (2 * image_sx * image_sx) - ly * ly / (2 * image_sy * image_sy));
          soft += h.tint * (shape * h.lift * p.streak * 0.18f);
        }
        const float axis_x = h.x - p.ox, axis_y = h.y - p.oy;
        for (int k = 0; k < 4; ++k) {
          // Ghosts lie across the optical centre from the highlight, at 0.38, 0.74, 1.10 and 1.46
          // times its distance. With the centre at x = 500 and a highlight at 700 they fall at
          // 424, 352, 280 and 208.
          const float gxp = p.ox - axis_x * (0.38f + 0.36f * float(k)), gyp = p.oy - axis_y * (0.38f + 0.36f * float(k));
          const float radius = std::max(p.core_sigma * (5 + 2.2f * float(k)) * (0.85f + 0.18f * p.squeeze), 4.0f);
          const float gx = px - gxp, gy = py - gyp;
          if (gx * gx + gy * gy > 22 * radius * radius) continue;
          const float amp = h.lift * std::pow(p.ghost_falloff, float(k + 1)) * (0.04f + 0.04f * p.coating);
          const V3 s = spectral(0.23f * float(k) + 0.21f * h.lift);
          const V3 colour = mix3(h.tint, linear(s.r, s.g, s.b), 0.30f * p.dispersion);
          soft += bloom(p, gx, gy, radius, gxp - p.ox, gyp - p.oy, colour, amp);
        }
      }
      if (p.dirt > 0.0001f) {
        const float u = px / float(p.width), v = py / float(p.height);
        const float smudge = 0.5f + 0.5f * std::sin(31 * u + 17 * v + 2 * std::sin(9 * u + 13 * v));
        const float vignette = smoothstep(0.95f, 0.10f, std::hypot(u - 0.5f, v - 0.5f));
        // For dirt up to 1 the gain stays within 0.95 to 1.05; the clamp takes hold only when dirt
        // exceeds 1.2.
        const float gain = std::clamp(1 + p.dirt * vignette * (smudge - 0.5f) * 0.10f, 0.94f, 1.06f);
        soft = soft * gain;
        hot = hot * (1 + 0.35f * (gain - 1));
      }
      const size_t i = size_t(y) * p.width + x;
      const uint32_t src = in[i];
      const float base[3] = {float(src & 0xFF) / 255, float((src >> 8) & 0xFF) / 255, float((src >> 16) & 0xFF) / 255};
      const float s[3] = {soft.r, soft.g, soft.b}, h[3] = {hot.r, hot.g, hot.b};
      uint32_t word = src & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        float v = optics_glow::srgb_decode(base[c]);
        // Screening cannot pass 1: a base of 0.5 under light of 0.5 gives 0.75. The hot part is
        // then added plainly, so the core can burn out to white.
        v = 1 - (1 - v) * (1 - std::clamp(s[c] * p.intensity, 0.0f, 1.0f));
        v = std::clamp(v + h[c] * p.intensity, 0.0f, 1.0f);
        word |= pack_rounded(optics_glow::srgb_encode(v)) << (8 * c);
      }
      out[i] = word;
    }
}

}  // namespace qv::gpu
