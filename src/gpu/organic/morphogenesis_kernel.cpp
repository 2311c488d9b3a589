/*
 * Records the pattern as one compute pass, and evaluates the same pattern on the CPU one pixel at
 * a time. On the CPU a pixel's position is squeezed and bent, a sum of waves gives a field value
 * and its gradient, a branch for the pattern turns these into coverage, and coverage mixes the
 * colours. The result depends only on the parameters, the input picture and the pixel's position,
 * so rows run in parallel without shared writable state. A change to a constant, a salt or the
 * order of steps here has to be made in the kernel as well, or the two sides drift apart.
 */
#include "gpu/organic/morphogenesis_kernel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> record_morphogenesis_kernel_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const MorphogenesisParams& params,
                                                        const BufferHandle& input) {
  const KernelPipelines* kernel = registry.find("morphogenesis");
  if (!kernel) return Err{std::string("gpu_morphogenesis: the pipeline registry has no morphogenesis kernel")};
  if (auto s = check_layer_input(input, params.width, params.height, "morphogenesis"); !s.ok()) return Err{s.error()};
  return record_picture_pass(*kernel, ctx, encoder, "quorvane.gpu.morphogenesis", params, {input, nullptr});
}

namespace morph_twin {

constexpr float kTau = 6.28318530718f;

// Shifts and unsigned multiplies that wrap modulo 2^32, so the result is the same on any device.
uint32_t hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}
// Keeps 24 bits, which a float holds exactly; the result runs from 0 to 1 with both ends included.
float random(uint32_t seed, uint32_t salt) { return float(hash(seed ^ salt) & 16777215u) / 16777215.0f; }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
// Needs e0 and e1 to differ. The callers pass a centre plus and minus an edge width that the
// footprints' lower bound keeps above 0.
float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// Written as comparisons so that a NaN fails the first one and becomes 0.
float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

struct Frame {
  const MorphogenesisParams& p;
  const uint8_t* in;
  int w, h;

  // Coordinates outside the picture repeat its edge. Colour is scaled by alpha so that transparent
  // texels add none of their hidden colour to a blend.
  float premultiplied(int x, int y, int c) const {
    const uint8_t* px = in + (size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4;
    const float a = px[3] / 255.0f;
    return c == 3 ? a : px[c] / 255.0f * a;
  }
  // Blends four texels bilinearly, then divides the luma by the blended alpha to undo the scaling.
  // Where nearly nothing is opaque it returns 0.5, which the caller's bias treats as neutral. The
  // floor is clamped before the cast so that a far position cannot overflow an int.
  float guide_at(float ax, float ay) const {
    const float fx = std::floor(ax), fy = std::floor(ay), tx = ax - fx, ty = ay - fy;
    const int x0 = int(std::clamp(fx, -1.0f, float(w))), y0 = int(std::clamp(fy, -1.0f, float(h)));
    float c[4];
    for (int k = 0; k < 4; ++k)
      c[k] = mixf(mixf(premultiplied(x0, y0, k), premultiplied(x0 + 1, y0, k), tx),
                  mixf(premultiplied(x0, y0 + 1, k), premultiplied(x0 + 1, y0 + 1, k), tx), ty);
    const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    return c[3] > 0.0001f ? luma / c[3] : 0.5f;
  }
};

// `word` is the source pixel packed with red in the low byte, and the result is packed the same
// way.
uint32_t pixel(const Frame& f, int gx, int gy, uint32_t word) {
  const MorphogenesisParams& p = f.p;
  const float spacing = std::max(p.spacing, 2.0f), bend = 0.95f * p.bend, phase = kTau * p.phase;
  // Measured from the picture's centre at pixel centres, in units of `spacing`; the waves below
  // run at about one cycle a unit.
  float ax = (float(gx) + 0.5f - float(p.width) * 0.5f) / spacing;
  float ay = (float(gy) + 0.5f - float(p.height) * 0.5f) / spacing;
  const float axx = std::cos(p.angle), axy = std::sin(p.angle);
  // Shrinks only the component along `angle`, which lengthens the shapes in that direction: a
  // stretch of 1 gives 1/6, so they grow six times as long.
  const float squeeze = p.stretch > 0.0f ? 1.0f / (1.0f + 5.0f * p.stretch) : 1.0f;
  const float along = ax * axx + ay * axy;
  ax -= axx * along * (1.0f - squeeze), ay -= axy * along * (1.0f - squeeze);

  const float dirs[4][2] = {{0.94f * 0.19f, 0.35f * 0.19f},
                            {-0.45f * 0.23f, 0.89f * 0.23f},
                            {0.28f * 0.17f, 0.96f * 0.17f},
                            {0.78f * 0.21f, -0.63f * 0.21f}};
  const uint32_t salts[4] = {107, 271, 433, 631};
  // Whole cycles per loop, so that phase 0 and phase 1 give the same bend.
  const float speeds[4] = {1, -2, -1, 2};
  float s[4], c[4];
  for (int i = 0; i < 4; ++i) {
    const float a = (dirs[i][0] * kTau * ax + dirs[i][1] * kTau * ay) + kTau * random(p.seed, salts[i]) + speeds[i] * phase;
    s[i] = std::sin(a), c[i] = std::cos(a);
  }
  const float qx = ax + (0.65f * s[0] + 0.35f * s[1]) * bend, qy = ay + (0.65f * s[2] + 0.35f * s[3]) * bend;
  // Partial derivatives of the bent position by the unbent one, kept to carry the gradient back
  // later. They must follow any change to the two bend sums above.
  const float jxx = 1.0f + (dirs[0][0] * kTau * 0.65f * c[0] + dirs[1][0] * kTau * 0.35f * c[1]) * bend;
  const float jxy = 0.0f + (dirs[0][1] * kTau * 0.65f * c[0] + dirs[1][1] * kTau * 0.35f * c[1]) * bend;
  const float jyx = 0.0f + (dirs[2][0] * kTau * 0.65f * c[2] + dirs[3][0] * kTau * 0.35f * c[3]) * bend;
  const float jyy = 1.0f + (dirs[2][1] * kTau * 0.65f * c[2] + dirs[3][1] * kTau * 0.35f * c[3]) * bend;

  float field = 0, sx = 0, sy = 0;
  const float harmonic = 0.55f * unit(p.detail);
  const float base_turn = kTau * random(p.seed, 977);
  for (uint32_t k = 0; k < 20; ++k) {
    const uint32_t salt = 7919u * k;
    // Each wave has its own 9 degree slice of a half turn and strays at most 0.36 of a slice from
    // its middle, so directions stay spread whatever the seed.
    const float theta =
        (float(k) + 0.5f + (random(p.seed, salt + 17) - 0.5f) * 0.72f) * 3.14159265359f / 20.0f + base_turn;
    const float dx = std::cos(theta), dy = std::sin(theta);
    const float freq = kTau * mixf(0.92f, 1.08f, random(p.seed, salt + 31));
    const float offset = kTau * random(p.seed, salt + 53);
    // A whole number from -2 to 2, so each wave, and its doubled harmonic, closes the loop.
    const float speed = float(int(hash(p.seed ^ (salt + 79)) % 5u) - 2) * phase;
    const float amp = mixf(0.85f, 1.15f, random(p.seed, salt + 101));
    const float t = freq * (qx * dx + qy * dy) + offset + speed;
    field += amp * std::cos(t);
    // The gradient is summed along with the field: the derivative of amp * cos(t) is -amp * sin(t)
    // times the wave's frequency and direction.
    const float st = amp * std::sin(t) * freq;
    sx -= st * dx, sy -= st * dy;
    if (harmonic > 0.0f) {
      field += harmonic * amp * std::cos(2.0f * t + offset);
      const float s2 = harmonic * amp * std::sin(2.0f * t + offset) * 2.0f * freq;
      sx -= s2 * dx, sy -= s2 * dy;
    }
  }
  // 0.316 is the square root of 2/20: twenty unit waves have a variance of 10, and this brings it
  // to about 1. The root takes out what the harmonic adds, so the thresholds below hold at any
  // `detail`.
  const float scale = 0.31622776602f / std::sqrt(1.0f + harmonic * harmonic);
  field *= scale, sx *= scale, sy *= scale;
  // The chain rule back through the bend, then through the squeeze, gives the gradient in unbent
  // coordinates.
  const float bx = sx * jxx + sy * jyx, by = sx * jxy + sy * jyy;
  const float back = bx * axx + by * axy;
  sx = bx - axx * back * (1.0f - squeeze), sy = by - axy * back * (1.0f - squeeze);

  // The 2.25 keeps the norm at 1.5 or more, so the division stays finite where the gradient
  // vanishes. Field over gradient length approximates the distance to the zero line.
  const float norm = std::sqrt(sx * sx + sy * sy + 2.25f);
  float distance = field / norm;
  // How far the value moves across about half a pixel, used as edge width for antialiasing.
  // `footprint` goes with thresholds on distance, `field_footprint` with those on the raw field;
  // mixing them up would give wrong edge widths.
  float footprint = std::max(0.55f * (std::abs(sx) + std::abs(sy)) / norm / spacing, 0.45f / spacing);
  float field_footprint = std::max(0.55f * (std::abs(sx) + std::abs(sy)) / spacing, 0.45f / spacing);
  float bias = 0;
  const float influence = unit(p.influence);
  if (influence > 0.0f) {
    const float reach = std::max(0.38f * spacing, 1.0f);
    float sum = 0, gxs = 0, gys = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        // Weights 1 2 1 in each direction, 16 in total. The signed sums divided by 8 * reach give
        // the guide's slope per pixel, which widens the edges where the guide changes quickly.
        const float wgt = (i == 0 ? 2.0f : 1.0f) * (j == 0 ? 2.0f : 1.0f);
        const float v = f.guide_at(float(gx) + 0.5f + float(i) * reach - 0.5f, float(gy) + 0.5f + float(j) * reach - 0.5f);
        sum += wgt * v, gxs += wgt * float(i) * v, gys += wgt * float(j) * v;
      }
    const float widen = 0.2f * influence * (std::abs(gxs) + std::abs(gys)) / (8.0f * reach);
    // Mid grey shifts nothing; full white at influence 1 gives a bias of 0.5 and moves the
    // distance by 0.1.
    bias = (sum / 16.0f - 0.5f) * influence;
    distance += 0.2f * bias;
    footprint += widen, field_footprint += widen;
  }

  const float softness = unit(p.softness), thickness = unit(p.thickness);
  float coverage;
  if (p.pattern == 1) {
    const float hw = mixf(0.012f, 0.17f, thickness), edge = footprint + 0.12f * softness;
    coverage = 1.0f - smooth(hw - edge, hw + edge, std::abs(distance));
  } else if (p.pattern == 2) {
    // The level falls as thickness rises, from 2.1 to 0.25, so more of each peak passes it.
    const float level = mixf(2.1f, 0.25f, thickness), edge = field_footprint + 0.8f * softness;
    coverage = smooth(level - edge, level + edge, field + 1.6f * bias);
  } else if (p.pattern == 3) {
    const float hw = mixf(0.008f, 0.10f, thickness), edge = footprint + 0.12f * softness;
    coverage = 1.0f - smooth(hw - edge, hw + edge, std::abs(field - 0.95f) / norm);
  } else if (p.pattern == 4) {
    const float hw = mixf(0.025f, 0.45f, thickness);
    const float density = std::clamp(p.contour_density, 1.0f, 8.0f);
    const float level_footprint = field_footprint * 0.25f * density;
    // The distance to the nearest whole level, so lines fall on both sides of each one; a density
    // of 4 puts one line at every unit of the field.
    const float lv = field * 0.25f * density, v = lv - std::floor(lv);
    const float band = 1.0f - smooth(hw - level_footprint, hw + level_footprint, std::min(v, 1.0f - v));
    // Once levels crowd closer than pixels can show, this fades to 2 * hw, the share of each
    // period that a line covers, in place of moiré.
    coverage = mixf(band, 2.0f * hw, smooth(0.25f, 0.65f, level_footprint));
  } else {
    // A thickness of 0.5 puts the level at 0, and 1 lowers it to -0.18, which covers more.
    const float level = (0.5f - thickness) * 0.36f, edge = footprint + 0.16f * softness;
    coverage = smooth(level - edge, level + edge, distance);
  }
  if (p.invert != 0) coverage = 1.0f - coverage;
  coverage = unit(coverage);

  const float src[4] = {float(word & 0xFFu), float((word >> 8) & 0xFFu), float((word >> 16) & 0xFFu),
                        float(word >> 24)};
  float o[4];
  const float fg[3] = {p.fg_r, p.fg_g, p.fg_b}, bg[3] = {p.bg_r, p.bg_g, p.bg_b};
  for (int k = 0; k < 3; ++k)
    o[k] = p.output == 1   ? mixf(bg[k], fg[k], coverage)
           : p.output == 2 ? mixf(src[k], src[k] * fg[k] / 255.0f, coverage)
                           : coverage * 255.0f;
  // Only the tint keeps the layer's alpha; grey and duotone are opaque.
  o[3] = p.output == 2 ? src[3] : 255.0f;
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    // Rounds to nearest and clamps, so that no channel spills into the next byte.
    const float v = o[k] + 0.5f;
    out |= uint32_t(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f) << (8 * k);
  }
  return out;
}

}  // namespace morph_twin

// With `influence` above 0 a pixel reads its neighbours in `in`, so `out` must then be a separate
// buffer. Each task writes only its own rows.
void morphogenesis_cpu(const MorphogenesisParams& params, const uint8_t* in, uint8_t* out) {
  const morph_twin::Frame frame{params, in, int(params.width), int(params.height)};
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, params.height), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t y = r.begin(); y < r.end(); ++y)
      for (uint32_t x = 0; x < params.width; ++x) {
        const size_t i = (size_t(y) * params.width + x) * 4;
        const uint32_t word = uint32_t(in[i]) | uint32_t(in[i + 1]) << 8 | uint32_t(in[i + 2]) << 16 |
                              uint32_t(in[i + 3]) << 24;
        const uint32_t v = morph_twin::pixel(frame, int(x), int(y), word);
        for (int c = 0; c < 4; ++c) out[i + c] = uint8_t(v >> (8 * c));
      }
  });
}

}  // namespace qv::gpu
