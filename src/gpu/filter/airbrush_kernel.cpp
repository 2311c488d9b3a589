/*
 * Blends a source image with its softened copy, a tinted glow and a grain, either by recording a
 * compute pass or on the host. The host path computes each pixel from the same pixel of its
 * inputs, and its noise from the coordinates and the seed alone. The result therefore does not
 * depend on how the rows are split between calls.
 */
#include "gpu/filter/airbrush_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {
namespace {

float hash01(uint32_t x, uint32_t y, uint32_t s) {
  uint32_t h = x * 0x9E3779B9u;
  h ^= y * 0x85EBCA6Bu;
  h ^= s * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  // The top 24 bits fit a float exactly, so the result lies in [0, 1) and never rounds up to 1.
  return float(h >> 8) / 16777216.0f;
}

// Blends the hashes of the four surrounding lattice points with smoothstep weights, so the slope
// is continuous from cell to cell.
float cloud_noise(float qx, float qy, uint32_t seed) {
  const float cx = std::floor(qx), cy = std::floor(qy);
  const float fx = qx - cx, fy = qy - cy;
  const float bx = fx * fx * (3.0f - 2.0f * fx), by = fy * fy * (3.0f - 2.0f * fy);
  const uint32_t ix = uint32_t(cx), iy = uint32_t(cy), s = seed + 911u;
  const float a = hash01(ix, iy, s), c = hash01(ix + 1, iy, s);
  const float d = hash01(ix, iy + 1, s), e = hash01(ix + 1, iy + 1, s);
  const float top = a + (c - a) * bx, bottom = d + (e - d) * bx;
  return top + (bottom - top) * by;
}

}  // namespace

Result<BufferHandle> dispatch_airbrush_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const AirbrushParams& params,
                                              const AirbrushInputs& inputs) {
  const KernelPipelines* kernel = registry.find("airbrush");
  if (!kernel) return Err{std::string("gpu_airbrush: the pipeline registry has no airbrush kernel")};
  const KernelPass pass{
      *kernel,      "main",       pass_labels("quorvane.gpu.airbrush"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(params),
                            {inputs.source, inputs.softened, inputs.edge_mask, nullptr, inputs.glow, inputs.glow_next});
}

void airbrush_composite_rows(const AirbrushParams& p, const uint8_t* source, const uint8_t* softened,
                             const uint8_t* edge_mask, const float* glow, uint8_t* out, uint32_t y0, uint32_t y1) {
  // The floor keeps the glow ramp's division by 2 * knee away from zero.
  const float knee = std::max(p.glow_soft_knee, 0.0001f);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const size_t i = size_t(y) * p.width + x;
      const uint8_t* src = source + i * 4;
      const uint8_t* soft = softened + i * 4;
      const float e = std::clamp(edge_mask[i] / 255.0f, 0.0f, 1.0f);
      // The exponent falls from 2.2 to 0.55 as the fade goes from 0 to 1: a mask of 0.5 gives
      // about 0.22, then 0.68.
      const float feathered = std::pow(e, 2.2f - 1.65f * p.detail_mask_fade);
      const float preserve = std::clamp(feathered * p.detail * (0.25f + 0.75f * p.detail_fidelity), 0.0f, 1.0f);
      const float smooth_mix = std::clamp(p.smoothness * (1.0f - 0.86f * preserve), 0.0f, 1.0f);
      // With threshold 0.6 and knee 0.1 the ramp is 0 at 0.5, one half at 0.6 and 1 at 0.7.
      const float t = std::clamp((glow[i] - (p.glow_threshold - knee)) / (2.0f * knee), 0.0f, 1.0f);
      const float highlight = t * t * (3.0f - 2.0f * t) * p.glow;
      const float cloud = 1.0f + (cloud_noise(float(x) / 24.0f, float(y) / 24.0f, p.seed) - 0.5f) * p.glow_cloud_noise;
      // One value for all three channels, so the grain shifts brightness. At full spray it reaches
      // about 17 levels either way off the edges and 6 on them.
      const float spray = (hash01(x, y, p.seed) - 0.5f) * p.spray * 34.0f * (0.35f + 0.65f * (1.0f - e));
      float sprayed[3];
      for (int c = 0; c < 3; ++c) {
        const float s = src[c], f = soft[c];
        const float smoothed = s + (f - s) * smooth_mix;
        const float base = smoothed + (s - f) * p.clarity * 0.65f;
        const float edge_light = (255.0f - base) * e * p.edge_highlights * 0.18f;
        sprayed[c] = base + edge_light + p.glow_tint[c] * 255.0f * highlight * cloud * 0.32f + spray;
      }
      const float grey = 0.299f * sprayed[0] + 0.587f * sprayed[1] + 0.114f * sprayed[2];
      for (int c = 0; c < 3; ++c) {
        const float saturated = grey + (sprayed[c] - grey) * p.saturation;
        const float v = src[c] + (saturated - src[c]) * p.mix_value;
        // Adding 0.5 before the truncating cast rounds to nearest; the clamp keeps the cast in
        // range.
        out[i * 4 + c] = uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
      out[i * 4 + 3] = src[3];
    }
}

}  // namespace qv::gpu
