// CPU forms of the per-pixel shader's helpers and kernels, step for step as the shader has them
// (built with -ffp-contract=off, float literals throughout, so the integer kernels give its bytes).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "gpu/per_pixel_blocks.hpp"
#include "gpu/pixel_cpu.hpp"
#include "utils/float_lanes.hpp"
#include "utils/saturating.hpp"

namespace qv::gpu::cpu {

// One invocation's view of the kernel: the image, its size and the pixel position.
struct PixelSite {
  const uint32_t* in;
  uint32_t x, y;
  uint32_t width, height;
};

// Saturating, NaN to 0, as the shader's form: a payload is a float the set-up may leave out of range.
inline uint32_t payload_uint(float v) { return saturating_cast<uint32_t>(v + 0.5f); }

inline float bt601_luma(Rgba c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }
inline float bt709_luma(Rgba c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

inline uint32_t hash_finish(uint32_t h) {
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

inline uint32_t bc_hash(uint32_t x, uint32_t y, uint32_t seed) {
  return hash_finish(x * 0x27d4eb2du + y * 0x9e3779b9u + seed * 0x85ebca6bu);
}

inline uint32_t channel_hash(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
  return hash_finish(x * 0x27d4eb2du + y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu);
}

// The surface kernels' mixer to 0..1 (divided by 2^32 - 1).
inline float fg_hash_to_unit(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return float(x) / 4294967295.0f;
}

inline float hash_unit(uint32_t h) { return float(h & 0xFFFFu) * (1.0f / 65535.0f); }
inline float hash_signed(uint32_t h) { return hash_unit(h) * 2.0f - 1.0f; }

inline float floor_div(float v, float d) {
  float q = std::floor(v / d);
  if ((q + 1.0f) * d <= v)
    q += 1.0f;
  else if (q * d > v)
    q -= 1.0f;
  return q;
}

inline float fract_of(float v) { return v - std::floor(v); }
inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

inline float smooth01(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Straight colours 0..255, mixed by their alphas: the paper rip's fibres and the shatter's bevel
// and gap.
inline Rgba tess_blend(Rgba pixel, Rgba colour, float t) {
  t = clamp01(t);
  const float alpha = pixel.a * (1.0f - t) + colour.a * t;
  if (alpha <= 1e-6f) return {0, 0, 0, 0};
  auto mix = [&](float a, float b) { return (a * pixel.a * (1.0f - t) + b * colour.a * t) / alpha; };
  return {mix(pixel.r, colour.r), mix(pixel.g, colour.g), mix(pixel.b, colour.b), alpha};
}

inline float& chan(Rgba& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }
inline float chan(const Rgba& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

// Float to int as the shader's conversion: truncation, saturated (NaN to 0).
inline int to_int(float v) {
  if (!(v == v)) return 0;
  return int(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

inline Rgba fetch_pixel(const PixelSite& s, int x, int y) {
  x = std::clamp(x, 0, int(s.width) - 1);
  y = std::clamp(y, 0, int(s.height) - 1);
  return unpack_rgba(s.in[size_t(y) * s.width + size_t(x)]);
}

// Of the refracting materials (cracked ice, plastic wrap), in the rows unit.
struct SurfaceLight {
  float n[3], l[3];
  float diffuse, n_dot_h;
};
Rgba refracted_sample(const PixelSite& s, float nx, float ny, float refraction, float dispersion);
SurfaceLight surface_light(float nx, float ny, float angle, float z);
Rgba bilinear(const PixelSite& s, float fx, float fy);
Rgba polar_edge_sample(const PixelSite& s, float sx, float sy, uint32_t edge);
inline void rgb_to_ycbcr(float c[3]) {
  const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  const float cb = 128.0f - 0.168736f * c[0] - 0.331264f * c[1] + 0.5f * c[2];
  const float cr = 128.0f + 0.5f * c[0] - 0.418688f * c[1] - 0.081312f * c[2];
  c[0] = round_byte(y), c[1] = round_byte(cb), c[2] = round_byte(cr);
}

inline void ycbcr_to_rgb(float c[3]) {
  const float r = c[0] + 1.402f * (c[2] - 128.0f);
  const float g = c[0] - 0.344136f * (c[1] - 128.0f) - 0.714136f * (c[2] - 128.0f);
  const float b = c[0] + 1.772f * (c[1] - 128.0f);
  c[0] = round_byte(r), c[1] = round_byte(g), c[2] = round_byte(b);
}

// The keep values of the two keys before their strength (0 removes the pixel, 1 keeps it), as
// the matte's feather blurs them.
float luma_keep(const LumaKeyParams& p, Rgba c);
float color_keep(const ColorKeyParams& p, Rgba c);

// The luma key's keep of red, green and blue byte values, as floats or as lanes of them (the
// matte keys runs of pixels at a time): the same operations in the same order either way, so a
// lane keys exactly as luma_keep. `channel` and `target` are the block's decoded payloads. With
// `Fma` (lanes built for it) each division by 255 is the corrected product with its reciprocal,
// the same quotient for every value it meets: a byte and every weighted sum of three (the matte's
// tests sweep them all).
template <bool Fma = false, class T>
T luma_keep_of(const LumaKeyParams& p, uint32_t channel, uint32_t target, T r, T g, T b) {
  using ::qv::lanes::clamp_of, ::qv::lanes::max_of, ::qv::lanes::min_of, ::qv::lanes::pick;
  const T byte(255.0f);
  const auto unit = [&](T x) {
    if constexpr (Fma)
      return ::qv::lanes::quotient_of(x, byte, T(1.0f / 255.0f));
    else
      return x / byte;
  };
  T v;
  switch (channel) {
    case 1:
      v = min_of(unit(r), min_of(unit(g), unit(b)));
      break;
    case 2:
      v = max_of(unit(r), max_of(unit(g), unit(b)));
      break;
    case 3:
      v = unit(r);
      break;
    case 4:
      v = unit(g);
      break;
    case 5:
      v = unit(b);
      break;
    default:
      v = unit(T(0.2126f) * r + T(0.7152f) * g + T(0.0722f) * b);
      break;
  }
  const float lo = p.threshold - p.softness * 0.5f, hi = p.threshold + p.softness * 0.5f;
  T k;
  if (hi - lo < 1e-6f) {
    k = pick(v < T(lo), T(0.0f), T(1.0f));
  } else {
    const T t = clamp_of((v - T(lo)) / T(hi - lo), T(0.0f), T(1.0f));
    k = t * t * (T(3.0f) - T(2.0f) * t);
  }
  return target == 1 ? T(1.0f) - k : k;
}

// A pass whose colour channels are each a function of the same input byte, alpha passing
// through: per channel, the packed word of each input byte, in place, in the low half of `words`.
// Where `switches`, a pixel takes the high halves in all its channels when any channel's byte is
// hit, marked by bit 31 (the alpha bit of the low half, free in a colour channel's word).
struct ChannelTable {
  static constexpr uint64_t kHit = uint64_t(1) << 31;
  uint64_t words[3][256];
  bool switches;
};

// The table of a kernel that reads nothing but the channel's byte and its block: the kernel
// itself run once for each byte value in all channels; none where the kernel changes alpha.
template <class Block, Rgba (*Kernel)(const Block&, const PixelSite&, Rgba)>
std::optional<ChannelTable> channel_table_of(const Block& p) {
  ChannelTable t{};
  const uint32_t none = 0;
  const PixelSite site{&none, 0, 0, 1, 1};
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t o = pack_rgba(Kernel(p, site, unpack_rgba(v * 0x01010101u)));
    if (o >> 24 != v) return std::nullopt;
    for (uint32_t ch = 0; ch < 3; ++ch) t.words[ch][v] = o & (0xFFu << 8 * ch);
  }
  return t;
}

// A kernel may also have its own rows: `KernelRows<Block>`, built once a pass from the block and
// the frame size (`KernelRows(block, width, height)`), whose `rows(in, out, y0, y1)` gives the
// bytes of the kernel run pixel by pixel, with what the kernel works out again at every pixel (a
// band's hashes, a column's divisions, tables over the channel bytes) worked out once.
template <class Block>
struct KernelRows;
template <class Block>
inline constexpr bool has_kernel_rows = false;
// The same, for a kernel whose helpers live in the pixel loops' unit (per_pixel_cpu_rows.cpp),
// where its `FieldRows<Block>` is defined and used; `applies(block)` says for which blocks.
template <class Block>
struct FieldRows;
template <class Block>
inline constexpr bool has_field_rows = false;

// The kernels of the list, each reading its own block; those marked byte_table also build their
// tables, or decline where the block makes a channel depend on more than its byte.
#define QV_CHANNEL_TABLE_byte_table(function, Block) std::optional<ChannelTable> function##_table(const Block& p);
#define QV_CHANNEL_TABLE_no_table(function, Block)
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  Rgba function(const Block& p, const PixelSite& s, Rgba c);         \
  QV_CHANNEL_TABLE_##table(function, Block)
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
#undef QV_CHANNEL_TABLE_byte_table
#undef QV_CHANNEL_TABLE_no_table

}  // namespace qv::gpu::cpu
