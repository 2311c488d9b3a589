/*
 * Builds the light around a 3D scene as equirectangular float images and blurs it for shading.
 * procedural_environment paints a named preset from a vertical gradient, added light shapes and an
 * optional dark panel; resample_environment_map brings an existing image to a given size.
 * prefilter_environment takes a base image and derives smaller, increasingly blurred specular
 * levels and an irradiance map, both sampled from the unblurred base. One mapping holds
 * throughout: u runs around the vertical axis and wraps, v runs from straight up at 0 to straight
 * down at 1.
 */
#include "scene3d/environment.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace qv::scene3d {
namespace {

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// Cubic ease from 0 to 1 with zero slope at both ends. It expects t within 0..1, which the clamp
// in window ensures.
float smooth(float t) { return t * t * (3 - 2 * t); }
// 1 up to `half`, then a smooth fall to 0 at half + soft. With half 0.06 and soft 0.018, a
// distance of 0.069 gives 0.5 and 0.078 or more gives 0. `soft` must not be zero, as it is a
// divisor.
float window(float d, float half, float soft) { return 1 - smooth(std::clamp((d - half) / soft, 0.0f, 1.0f)); }
// Shortest signed distance around the circle, in -0.5..0.5, so a light near the seam reaches
// across it. For u = 0.02 and a centre of 0.91 the difference of -0.89 becomes 0.11. fmod keeps
// the sign of its input, hence the correction for negatives.
float wrap(float a) {
  float r = std::fmod(a + 0.5f, 1.0f);
  if (r < 0) r += 1.0f;
  return r - 0.5f;
}

// A shape's arguments: a panel (u centre, half-width, softness; v centre, half-width, softness) or
// a spot (u centre, width, -, v centre, width, -), and its weights.
struct Light {
  // Stripes takes the same arguments as Panel and cuts the panel into bright bands.
  enum Kind { Panel, Spot, Stripes } kind;
  float a[6];
  // One weight per colour channel, multiplied by the shape's value. Weights above 1 are normal,
  // since the image holds unclamped floats.
  float w[3];
};
struct Preset {
  std::string_view name;
  // base = b0 + b_up up + b_down down + b_hz hz, per channel
  float base[3][4];
  std::vector<Light> lights;
  std::array<float, 7> flag;  // strength, panel arguments; strength 0: none
};

// How strongly the light acts at (u, v), from 0 to 1. Distances in u go through wrap; those in v
// do not, as the poles do not join.
float shape(const Light& l, float u, float v) {
  const float* a = l.a;
  switch (l.kind) {
    case Light::Panel:
      return window(std::abs(wrap(u - a[0])), a[1], a[2]) * window(std::abs(v - a[3]), a[4], a[5]);
    case Light::Spot: {
      // The widths act as standard deviations: one width from the centre leaves exp(-0.5), about
      // 0.61. The tails fade without a cut-off, and a[2] and a[5] are not read.
      const float du = wrap(u - a[0]) / a[1], dv = (v - a[3]) / a[4];
      return std::exp(-0.5f * (du * du + dv * dv));
    }
    case Light::Stripes: {
      const float panel = window(std::abs(wrap(u - a[0])), a[1], a[2]) * window(std::abs(v - a[3]), a[4], a[5]);
      // 18 whole periods around the circle put peaks at multiples of 1/18 and let the pattern meet
      // itself at the seam. The cosine is first moved into 0..1, so pow gets no negative base; the
      // high power narrows each peak.
      return panel * std::pow(0.5f * std::cos(kTau * 18 * u) + 0.5f, 18.0f);
    }
  }
  return 0;
}

const std::vector<Preset>& presets() {
  using L = Light;
  // The first entry is also the fallback for unknown names, so reordering the table changes what
  // they show. An empty last member means strength 0, hence no dark panel.
  static const std::vector<Preset> kPresets = {
      {"neutral_studio", {{0.022f, 0, 0, 0.12f}, {0.024f, 0, 0, 0.13f}, {0.03f, 0, 0, 0.17f}},
       {{L::Panel, {0.18f, 0.06f, 0.018f, 0.42f, 0.27f, 0.018f}, {8.2f, 7.8f, 7.2f}},
        {L::Panel, {0.72f, 0.085f, 0.022f, 0.48f, 0.29f, 0.022f}, {2.6f, 2.9f, 3.6f}},
        {L::Panel, {0.50f, 0.22f, 0.014f, 0.13f, 0.035f, 0.014f}, {2.2f, 2.35f, 2.7f}},
        {L::Panel, {0.91f, 0.016f, 0.008f, 0.44f, 0.2f, 0.008f}, {5.4f, 5.8f, 7.0f}}},
       {0.74f, 0.47f, 0.055f, 0.012f, 0.52f, 0.32f, 0.012f}},
      {"product_softbox", {{0.026f, 0, 0, 0.12f}, {0.028f, 0, 0, 0.13f}, {0.034f, 0, 0, 0.16f}},
       {{L::Panel, {0.16f, 0.058f, 0.022f, 0.43f, 0.28f, 0.022f}, {3.8f, 3.6f, 3.3f}},
        {L::Panel, {0.72f, 0.045f, 0.02f, 0.46f, 0.23f, 0.02f}, {1.9f, 2.1f, 2.5f}},
        {L::Panel, {0.48f, 0.19f, 0.018f, 0.12f, 0.028f, 0.018f}, {1.35f, 1.42f, 1.62f}},
        {L::Panel, {0.91f, 0.014f, 0.012f, 0.39f, 0.19f, 0.012f}, {2.8f, 3.0f, 3.35f}},
        {L::Spot, {0.34f, 0.1f, 0, 0.56f, 0.23f, 0}, {0.28f, 0.17f, 0.08f}},
        {L::Spot, {0.82f, 0.08f, 0, 0.48f, 0.2f, 0}, {0.05f, 0.16f, 0.32f}},
        {L::Panel, {0.52f, 0.46f, 0.025f, 0.79f, 0.045f, 0.025f}, {0.38f, 0.36f, 0.32f}}},
       {0.88f, 0.43f, 0.06f, 0.012f, 0.52f, 0.34f, 0.012f}},
      {"neon_city", {{0.012f, 0, 0, 0}, {0.008f, 0, 0, 0}, {0.025f, 0, 0, 0}},
       {{L::Panel, {0.12f, 0.025f, 0.01f, 0.47f, 0.29f, 0.01f}, {12, 0.48f, 6.4f}},
        {L::Panel, {0.72f, 0.032f, 0.012f, 0.43f, 0.31f, 0.012f}, {0.32f, 9.5f, 13}},
        {L::Panel, {0.48f, 0.19f, 0.01f, 0.18f, 0.025f, 0.01f}, {2.8f, 0.52f, 5.8f}},
        {L::Panel, {0.88f, 0.014f, 0.008f, 0.54f, 0.18f, 0.008f}, {8, 2.7f, 0.5f}},
        {L::Stripes, {0.5f, 0.46f, 0.04f, 0.46f, 0.17f, 0.04f}, {0.9f, 1.1f, 1.7f}}},
       {}},
      {"soft_daylight", {{0.32f, 0.35f, 0.18f, 0}, {0.40f, 0.48f, 0.22f, 0}, {0.56f, 0.72f, 0.14f, 0}},
       {{L::Spot, {0.72f, 0.025f, 0, 0.29f, 0.035f, 0}, {12, 10, 7}}}, {}},
      {"overcast_loft", {{0.34f, 0.24f, 0, 0.18f}, {0.36f, 0.28f, 0, 0.20f}, {0.40f, 0.34f, 0, 0.24f}},
       {{L::Spot, {0.30f, 0.16f, 0, 0.35f, 0.22f, 0}, {1.25f, 1.34f, 1.5f}}}, {}},
      {"warm_sunset", {{0.16f, 0.34f, 0.12f, 0.7f}, {0.06f, 0.12f, 0.08f, 0.3f}, {0.08f, 0.22f, 0.12f, 0.34f}},
       {{L::Spot, {0.76f, 0.035f, 0, 0.52f, 0.055f, 0}, {13, 6.2f, 2.1f}}}, {}},
      {"dark_studio", {{0.012f, 0, 0, 0.04f}, {0.014f, 0, 0, 0.045f}, {0.02f, 0, 0, 0.07f}},
       {{L::Spot, {0.78f, 0.025f, 0, 0.38f, 0.18f, 0}, {0.7f, 0.9f, 1.5f}},
        {L::Spot, {0.18f, 0.035f, 0, 0.46f, 0.26f, 0}, {5.6f, 5.2f, 4.8f}}}, {}},
      {"sunrise_rim", {{0.05f, 0, 0, 0.38f}, {0.07f, 0, 0, 0.24f}, {0.13f, 0, 0, 0.34f}},
       {{L::Spot, {0.28f, 0.14f, 0, 0.34f, 0.3f, 0}, {0.85f, 1.1f, 1.8f}},
        {L::Spot, {0.82f, 0.024f, 0, 0.5f, 0.16f, 0}, {10, 5.4f, 2}}}, {}},
      {"cool_gallery", {{0.12f, 0, 0, 0.16f}, {0.16f, 0, 0, 0.2f}, {0.24f, 0, 0, 0.3f}},
       {{L::Spot, {0.68f, 0.1f, 0, 0.44f, 0.28f, 0}, {1.5f, 1.9f, 2.8f}},
        {L::Spot, {0.22f, 0.08f, 0, 0.38f, 0.25f, 0}, {3.8f, 4.4f, 5.8f}}}, {}},
      {"moonlit_blue", {{0.008f, 0, 0, 0.02f}, {0.014f, 0, 0, 0.04f}, {0.035f, 0, 0, 0.1f}},
       {{L::Spot, {0.12f, 0.035f, 0, 0.42f, 0.22f, 0}, {0.18f, 0.42f, 1.35f}},
        {L::Spot, {0.62f, 0.02f, 0, 0.24f, 0.028f, 0}, {4.8f, 6.2f, 9}}}, {}},
      {"dramatic_split", {{0.012f, 0, 0, 0}, {0.014f, 0, 0, 0}, {0.022f, 0, 0, 0}},
       {{L::Spot, {0.65f, 0.036f, 0, 0.46f, 0.28f, 0}, {0.35f, 2.2f, 6.8f}},
        {L::Spot, {0.14f, 0.032f, 0, 0.4f, 0.3f, 0}, {7.4f, 2.8f, 0.65f}}}, {}},
      {"high_key_white", {{0.72f, 0, 0, 0.28f}, {0.74f, 0, 0, 0.29f}, {0.78f, 0, 0, 0.32f}},
       {{L::Spot, {0.70f, 0.22f, 0, 0.46f, 0.34f, 0}, {1.7f, 1.75f, 1.9f}},
        {L::Spot, {0.22f, 0.2f, 0, 0.4f, 0.32f, 0}, {2.4f, 2.45f, 2.55f}}}, {}},
  };
  return kPresets;
}

struct Dir {
  float x, y, z;
};
Dir normalised(Dir d) {
  // The floor on the length avoids dividing by zero; a zero vector stays zero instead of becoming
  // NaN.
  const float len = std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-6f);
  return {d.x / len, d.y / len, d.z / len};
}
Dir cross(Dir a, Dir b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Dir a, Dir b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Direction through the centre of a texel. The middle column looks along +z, the top row lies near
// +y, and the half-texel offset keeps theta off the exact poles. sample_direction is the inverse
// and must change together with it.
Dir texel_direction(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const float phi = ((float(x) + 0.5f) / float(w) - 0.5f) * kTau;
  const float theta = (float(y) + 0.5f) / float(h) * std::numbers::pi_v<float>;
  return {std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)};
}

std::array<float, 3> sample_bilinear(const EnvironmentImage& img, float u, float v) {
  u = std::fmod(u, 1.0f);
  if (u < 0) u += 1.0f;
  v = std::clamp(v, 0.0f, 1.0f);
  // The half-texel shift puts texel centres on whole numbers. In an image 4 wide, u = 0 gives sx =
  // -0.5, so columns 3 and 0 are mixed in equal parts across the seam.
  const float sx = u * float(img.width) - 0.5f, sy = v * float(img.height) - 0.5f;
  const float fx = std::floor(sx), fy = std::floor(sy), tx = sx - fx, ty = sy - fy;
  const std::int64_t w = img.width, h = img.height;
  // In C++ the remainder of a negative number is negative, so w is added before the second modulo:
  // column -1 becomes w - 1. The image must have at least one column and one row.
  auto col = [&](std::int64_t c) { return ((c % w) + w) % w; };
  auto row = [&](std::int64_t r) { return std::clamp<std::int64_t>(r, 0, h - 1); };
  const std::int64_t x0 = col(std::int64_t(fx)), x1 = col(std::int64_t(fx) + 1);
  const std::int64_t y0 = row(std::int64_t(fy)), y1 = row(std::int64_t(fy) + 1);
  std::array<float, 3> out;
  for (int c = 0; c < 3; ++c) {
    auto at = [&](std::int64_t x, std::int64_t y) { return img.pixels[std::size_t((y * w + x) * 4 + c)]; };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    out[c] = top + (bottom - top) * ty;
  }
  return out;
}

std::array<float, 3> sample_direction(const EnvironmentImage& img, Dir d) {
  d = normalised(d);
  const float u = std::atan2(d.x, d.z) / kTau + 0.5f;
  // Rounding can leave d.y slightly beyond 1 even after normalising, and acos would then return
  // NaN.
  const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / std::numbers::pi_v<float>;
  return sample_bilinear(img, u, v);
}

// Mirrors the 32 bits by swapping neighbours, pairs, nibbles, bytes and halves. Scaled by 2^-32 by
// the caller, the indices 1, 2, 3 become 0.5, 0.25, 0.75, which spreads any number of samples
// evenly.
std::uint32_t reverse_bits(std::uint32_t v) {
  v = (v >> 1 & 0x55555555u) | (v & 0x55555555u) << 1;
  v = (v >> 2 & 0x33333333u) | (v & 0x33333333u) << 2;
  v = (v >> 4 & 0x0F0F0F0Fu) | (v & 0x0F0F0F0Fu) << 4;
  v = (v >> 8 & 0x00FF00FFu) | (v & 0x00FF00FFu) << 8;
  return v >> 16 | v << 16;
}

void tangent_frame(Dir n, Dir& t, Dir& b) {
  // Close to the vertical the cross product with +y would shrink towards zero and lose its
  // direction, so +x takes its place there.
  const Dir up = std::abs(n.y) < 0.99f ? Dir{0, 1, 0} : Dir{1, 0, 0};
  t = normalised(cross(up, n));
  b = normalised(cross(n, t));
}

// Each texel on the pool, from the base map, by `texel(n, t, b)`.
EnvironmentImage convolve(std::uint32_t w, std::uint32_t h, auto&& texel) {
  EnvironmentImage out{w, h, std::vector<float>(std::size_t(w) * h * 4)};
  // `texel` is called from several threads at once and must only read what it shares. Each task
  // writes its own rows, so the output needs no lock, and the call returns when all rows are done,
  // which lets callers capture locals by reference.
  tbb::parallel_for(std::uint32_t(0), h, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Dir n = texel_direction(x, y, w, h);
      Dir t, b;
      tangent_frame(n, t, b);
      const std::array<float, 3> c = texel(n, t, b);
      float* p = &out.pixels[(std::size_t(y) * w + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1.0f;
    }
  });
  return out;
}

}  // namespace

EnvironmentQuality environment_quality(std::uint32_t index) {
  static constexpr std::uint16_t kWidths[3] = {256, 512, 1024};
  static constexpr std::uint8_t kSamples[3] = {20, 32, 48};
  // An index out of range falls back to the lowest quality.
  if (index > 2) index = 0;
  // Gives irradiance maps of 32x16, 48x24 and 64x32 for the indices 0, 1 and 2, next to base maps
  // of 256x128, 512x256 and 1024x512.
  const std::uint32_t irradiance = 16 * index + 32;
  return {kWidths[index], kWidths[index] / 2u, kSamples[index], irradiance, irradiance / 2};
}

// Exact, case-sensitive match. procedural_environment accepts unknown names silently, so a caller
// that needs to tell them apart has to ask here.
bool is_environment_preset(std::string_view name) {
  for (const Preset& p : presets())
    if (p.name == name) return true;
  return false;
}

EnvironmentImage procedural_environment(std::string_view name, std::uint32_t width, std::uint32_t height) {
  const Preset* preset = &presets()[0];
  for (const Preset& p : presets())
    if (p.name == name) preset = &p;
  EnvironmentImage img{width, height, std::vector<float>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float v = (float(y) + 0.5f) / float(height), c = std::cos(v * std::numbers::pi_v<float>);
    // c is 1 straight up, 0 at the horizon and -1 straight down, so at most one of `up` and `down`
    // is non-zero. `hz` is 1 at the horizon and falls to about 0.0003 at the poles.
    const float up = std::max(c, 0.0f), down = std::max(-c, 0.0f), hz = std::exp(-8 * std::abs(c));
    for (std::uint32_t x = 0; x < width; ++x) {
      const float u = (float(x) + 0.5f) / float(width);
      float rgb[3];
      for (int k = 0; k < 3; ++k)
        rgb[k] = preset->base[k][0] + preset->base[k][1] * up + preset->base[k][2] * down + preset->base[k][3] * hz;
      for (const Light& l : preset->lights) {
        const float s = shape(l, u, v);
        for (int k = 0; k < 3; ++k) rgb[k] += l.w[k] * s;
      }
      // Runs after the lights were added, because it scales the finished colour and so dims them
      // as well. Strength 0.74 leaves 26 % of the light in the middle of the panel.
      if (preset->flag[0] > 0) {
        const Light panel{Light::Panel, {preset->flag[1], preset->flag[2], preset->flag[3], preset->flag[4],
                                         preset->flag[5], preset->flag[6]}, {}};
        const float f = 1 - preset->flag[0] * shape(panel, u, v);
        for (float& ch : rgb) ch *= f;
      }
      float* p = &img.pixels[(std::size_t(y) * width + x) * 4];
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 1.0f;
    }
  }
  return img;
}

// Reads at the centres of the output texels, so a source of the same size is reproduced up to
// rounding. The source's alpha is not read; the result gets 1.
EnvironmentImage resample_environment_map(const EnvironmentImage& source, std::uint32_t width, std::uint32_t height) {
  EnvironmentImage out{width, height, std::vector<float>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto c = sample_bilinear(source, (float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height));
      float* p = &out.pixels[(std::size_t(y) * width + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1.0f;
    }
  return out;
}

std::uint64_t PrefilteredEnvironment::byte_size() const {
  std::uint64_t texels = std::uint64_t(irradiance.width) * irradiance.height;
  for (const EnvironmentImage& level : specular) texels += std::uint64_t(level.width) * level.height;
  // Counts 8 bytes per texel, half of what the four floats occupy in these images, so this is not
  // the memory held by the vectors.
  return texels * 8;
}

PrefilteredEnvironment prefilter_environment(EnvironmentImage base, const EnvironmentQuality& quality) {
  PrefilteredEnvironment out;
  // Whole base-2 logarithm of the shorter side. A 256x128 base gives n = 7: seven filtered levels
  // from 128x64 down to 2x1 behind the base. The base must not be empty. With a side of 1, n is 0
  // and the loop that divides by it does not run.
  const std::uint32_t n = std::min(std::bit_width(base.width) - 1, std::bit_width(base.height) - 1);
  const std::uint32_t samples = std::max<std::uint32_t>(quality.samples, 1);
  // Every level is filtered from level 0, which must not move while the chain grows.
  out.specular.reserve(n + 1);
  out.specular.push_back(std::move(base));
  const EnvironmentImage& source = out.specular[0];
  for (std::uint32_t i = 1; i <= n; ++i) {
    // Roughness rises evenly along the chain to 1 at the last level; its square is the width of
    // the highlight. Whoever picks a level from a roughness has to use the same linear relation.
    const float r = float(i) / float(n), alpha = std::max(r * r, 0.001f);
    out.specular.push_back(convolve(std::max(source.width >> i, 1u), std::max(source.height >> i, 1u),
                                    [&](Dir nn, Dir t, Dir b) {
      std::array<float, 3> sum{0, 0, 0};
      float weight = 0;
      for (std::uint32_t k = 0; k < samples; ++k) {
        const float xi = (float(k) + 0.5f) / float(samples);
        // Pairs the evenly stepped `xi` with a bit-reversed angle, so the directions cover the
        // lobe without random noise and repeat exactly from run to run.
        const float phi = kTau * float(reverse_bits(k)) * 0x1p-32f;
        // Samples the GGX distribution of half vectors. For a small alpha cos_t stays close to 1
        // and the samples gather around the normal; at alpha = 1 it becomes sqrt(1 - xi) and they
        // spread widely.
        const float cos_t = std::sqrt(std::max((1 - xi) / (1 + (alpha * alpha - 1) * xi), 0.0f));
        const float sin_t = std::sqrt(std::max(1 - cos_t * cos_t, 0.0f));
        const Dir hv = normalised({t.x * sin_t * std::cos(phi) + b.x * sin_t * std::sin(phi) + nn.x * cos_t,
                                   t.y * sin_t * std::cos(phi) + b.y * sin_t * std::sin(phi) + nn.y * cos_t,
                                   t.z * sin_t * std::cos(phi) + b.z * sin_t * std::sin(phi) + nn.z * cos_t});
        const float nh = std::max(dot(nn, hv), 0.0f);
        // Mirrors the normal about the half vector, which treats the viewer as looking straight
        // along the normal. The result then depends on one direction and fits into a single map.
        const Dir l = normalised({2 * nh * hv.x - nn.x, 2 * nh * hv.y - nn.y, 2 * nh * hv.z - nn.z});
        const float w = std::max(dot(nn, l), 0.0f);
        // Directions below the surface contribute neither colour nor weight. Written this way
        // round, the test also rejects NaN.
        if (!(w > 0)) continue;
        const auto c = sample_direction(source, l);
        for (int ch = 0; ch < 3; ++ch) sum[ch] += w * c[ch];
        weight += w;
      }
      // Dividing by the summed weight keeps brightness: an evenly coloured surrounding comes out
      // unchanged. The floor yields black instead of a division by zero if no sample counted.
      const float d = std::max(weight, 1e-4f);
      return std::array<float, 3>{sum[0] / d, sum[1] / d, sum[2] / d};
    }));
  }
  out.irradiance = convolve(quality.irradiance_width, quality.irradiance_height, [&](Dir nn, Dir t, Dir b) {
    std::array<float, 3> sum{0, 0, 0};
    float weight = 0;
    for (std::uint32_t k = 0; k < samples; ++k) {
      // The square root spreads the samples evenly over the area of a disc, which z then lifts
      // onto the hemisphere. The half step keeps rho below 1: with 20 samples it runs from about
      // 0.16 to 0.99.
      const float rho = std::sqrt((float(k) + 0.5f) / float(samples));
      const float z = std::sqrt(std::max(1 - rho * rho, 0.0f)), angle = float(k) * 2.3999631f;
      const Dir d = normalised({t.x * rho * std::cos(angle) + b.x * rho * std::sin(angle) + nn.x * z,
                                t.y * rho * std::cos(angle) + b.y * rho * std::sin(angle) + nn.y * z,
                                t.z * rho * std::cos(angle) + b.z * rho * std::sin(angle) + nn.z * z});
      // Reads the unblurred base, not a filtered level, so the specular blur does not enter the
      // irradiance.
      const auto c = sample_direction(source, d);
      for (int ch = 0; ch < 3; ++ch) sum[ch] += std::max(z, 0.0f) * c[ch];
      weight += std::max(z, 0.0f);
    }
    const float dd = std::max(weight, 1e-4f);
    return std::array<float, 3>{sum[0] / dd, sum[1] / dd, sum[2] / dd};
  });
  return out;
}

}  // namespace qv::scene3d
