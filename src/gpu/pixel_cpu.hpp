// CPU forms of the shader helpers; built with -ffp-contract=off so they give the shaders' bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::gpu::cpu {

struct Rgba {
  float r, g, b, a;
};

inline Rgba unpack_rgba(uint32_t p) {
  return {float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu), float(p >> 24)};
}

// std::clamp's result, written as max then min so that it compiles to two instructions instead
// of compares and branches (a NaN still comes through as it is).
inline uint32_t pack_channel(float v) { return uint32_t(std::min(std::max(v + 0.5f, 0.0f), 255.0f)); }

inline uint32_t pack_rgba(Rgba c) {
  return pack_channel(c.r) | (pack_channel(c.g) << 8) | (pack_channel(c.b) << 16) | (pack_channel(c.a) << 24);
}

inline float round_byte(float v) { return std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f); }

}  // namespace qv::gpu::cpu
