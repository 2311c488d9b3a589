// The glitch kernels' helpers that their own rows share (per_pixel_glitch_rows.cpp, compiled in
// the other rows unit, gpu/per_pixel_rows.hpp): inline, so that both units inline them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {

inline float bc_bayer8(uint32_t x, uint32_t y) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t xi = (x >> i) & 1u, yi = (y >> i) & 1u;
    v |= ((yi ^ xi) << (2 * i)) | (xi << (2 * i + 1));
  }
  return float(v) / 64.0f;
}

inline float bc_quantise(float v, uint32_t bits, bool round_mode, float dither, float t) {
  uint32_t n = std::clamp(bits, 1u, 8u);
  float levels = float(1u << n);
  if (!round_mode) {
    float step = 256.0f / levels;
    float vq = std::clamp(v + dither * (t - 0.5f) * step, 0.0f, 255.0f);
    return float(uint32_t(vq) & ((0xFFu << (8 - n)) & 0xFFu));
  }
  float l = levels - 1.0f;
  float step = 255.0f / l;
  float u = v / 255.0f + dither * (t - 0.5f) * step / 255.0f;
  float q = std::clamp(std::floor(u * l + 0.5f), 0.0f, l);
  return std::clamp(std::floor(q * step + 0.5f), 0.0f, 255.0f);
}

inline int floor_div4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

}  // namespace qv::gpu::cpu
