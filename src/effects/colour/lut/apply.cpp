#include "effects/colour/lut/apply.hpp"

#include <immintrin.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "utils/float_lanes.hpp"

namespace qv::effects {

namespace {

using lanes::Lanes;

struct Axis {
  std::size_t i0, i1;
  float d;
};

Axis axis(std::uint8_t byte, std::uint32_t n) {
  const float f = std::clamp(byte / 255.0f, 0.0f, 1.0f) * float(n - 1);
  const std::size_t i0 = std::min(std::size_t(std::floor(f)), std::size_t(n - 1));
  return {i0, std::min(i0 + 1, std::size_t(n - 1)), f - float(i0)};
}

// One channel's two cube rows for each byte, already scaled by the channel's stride (red 1, green
// n, blue n * n), and the fraction between them.
struct CubeAxis {
  std::uint32_t o0, o1;
  float d;
};
using CubeAxes = std::array<std::array<CubeAxis, 256>, 3>;

template <class T>
T lut_lerp(T a, T b, T t) {
  return a + t * (b - a);
}

std::uint8_t blend(float c, float lut, float strength) {
  return std::uint8_t(std::clamp((c + (lut - c) * strength) * 255.0f + 0.5f, 0.0f, 255.0f));
}

// Trilinear lookup of one pixel's colour from its eight corners, channel c.
template <class T>
T trilinear(const T (&corner)[8][3], int c, T dr, T dg, T db) {
  const T c00 = lut_lerp(corner[0][c], corner[1][c], dr);
  const T c10 = lut_lerp(corner[2][c], corner[3][c], dr);
  const T c01 = lut_lerp(corner[4][c], corner[5][c], dr);
  const T c11 = lut_lerp(corner[6][c], corner[7][c], dr);
  return lut_lerp(lut_lerp(c00, c10, dg), lut_lerp(c01, c11, dg), db);
}

void corner_offsets(const CubeAxis& r, const CubeAxis& g, const CubeAxis& b, std::uint32_t (&o)[8]) {
  const std::uint32_t gb[4] = {g.o0 + b.o0, g.o1 + b.o0, g.o0 + b.o1, g.o1 + b.o1};
  for (int k = 0; k < 4; ++k) o[2 * k] = r.o0 + gb[k], o[2 * k + 1] = r.o1 + gb[k];
}

// Pixels [begin, end) through a cube, N at a time and the rest one by one. The corners are
// fetched lane by lane; the arithmetic is lane-wise and the same as one pixel's (the tree builds
// without fused multiply-adds), so the bytes do not depend on the width.
template <int N>
void cube_range(std::uint8_t* pixels, std::size_t begin, std::size_t end, const CubeRow* rows, const CubeAxes& ax,
                float strength) {
  using L = Lanes<N>;
  std::size_t p = begin;
  for (; p + N <= end; p += N) {
    std::uint8_t* px = pixels + p * 4;
    L dr, dg, db, corner[8][3];
    for (int i = 0; i < N; ++i) {
      const CubeAxis &r = ax[0][px[i * 4]], &g = ax[1][px[i * 4 + 1]], &b = ax[2][px[i * 4 + 2]];
      dr.v[i] = r.d, dg.v[i] = g.d, db.v[i] = b.d;
      std::uint32_t o[8];
      corner_offsets(r, g, b, o);
      for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) corner[k][c].v[i] = rows[o[k]][c];
    }
    L ch[4];
    lanes::load_rgba(px, ch);
    for (int c = 0; c < 3; ++c) {
      const L unit = lanes::unit_of(ch[c]), lut = trilinear(corner, c, dr, dg, db);
      ch[c] = lanes::clamp_of((unit + (lut - unit) * L(strength)) * L(255.0f) + L(0.5f), L(0.0f), L(255.0f));
    }
    lanes::store_rgba(px, ch);  // truncates, as the byte conversion of one pixel does
  }
  for (; p < end; ++p) {
    std::uint8_t* px = pixels + p * 4;
    const CubeAxis &r = ax[0][px[0]], &g = ax[1][px[1]], &b = ax[2][px[2]];
    std::uint32_t o[8];
    corner_offsets(r, g, b, o);
    float corner[8][3];
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < 3; ++c) corner[k][c] = rows[o[k]][c];
    for (int c = 0; c < 3; ++c) px[c] = blend(px[c] / 255.0f, trilinear(corner, c, r.d, g.d, b.d), strength);
  }
}

[[gnu::target("avx2"), gnu::flatten]] void cube_range_avx2(std::uint8_t* pixels, std::size_t begin, std::size_t end,
                                                           const CubeRow* rows, const CubeAxes& ax, float strength) {
  cube_range<8>(pixels, begin, end, rows, ax, strength);
}

// One channel's axis for 16 pixels at once, as `axis` works it out for a byte (division, then
// the scale; truncation is the floor of a value that is never negative).
struct AxisLanes {
  __m512i o0, o1;
  __m512 d;
};
[[gnu::target("avx512f")]] AxisLanes axis_lanes(__m512i bytes, std::uint32_t n, std::uint32_t stride) {
  const __m512 f = _mm512_mul_ps(_mm512_div_ps(_mm512_cvtepi32_ps(bytes), _mm512_set1_ps(255.0f)),
                                 _mm512_set1_ps(float(n - 1)));
  const __m512i top = _mm512_set1_epi32(int(n - 1)), scale = _mm512_set1_epi32(int(stride));
  const __m512i i0 = _mm512_min_epi32(_mm512_cvttps_epi32(f), top);
  const __m512i i1 = _mm512_min_epi32(_mm512_add_epi32(i0, _mm512_set1_epi32(1)), top);
  return {_mm512_mullo_epi32(i0, scale), _mm512_mullo_epi32(i1, scale), _mm512_sub_ps(f, _mm512_cvtepi32_ps(i0))};
}

[[gnu::target("avx512f")]] __m512 lerp_lanes(__m512 a, __m512 b, __m512 t) {
  return _mm512_add_ps(a, _mm512_mul_ps(t, _mm512_sub_ps(b, a)));
}

// The cube 16 pixels at a time with the corners gathered by the hardware: the same operations in
// the same order as the lane template, so the bytes are the same; the rest go through it.
[[gnu::target("avx512f"), gnu::flatten]] void cube_range_avx512(std::uint8_t* pixels, std::size_t begin,
                                                                std::size_t end, const CubeRow* rows,
                                                                const CubeAxes& ax, std::uint32_t n,
                                                                float strength) {
  const float* table = rows[0].data();
  const __m512i byte = _mm512_set1_epi32(0xff);
  const __m512 s = _mm512_set1_ps(strength), lo = _mm512_setzero_ps(), hi = _mm512_set1_ps(255.0f);
  std::size_t p = begin;
  for (; p + 16 <= end; p += 16) {
    std::uint8_t* px = pixels + p * 4;
    const __m512i w = _mm512_loadu_si512(px);
    __m512i channel[3];
    for (int c = 0; c < 3; ++c) channel[c] = _mm512_and_si512(_mm512_srli_epi32(w, 8 * c), byte);
    const AxisLanes r = axis_lanes(channel[0], n, 1), g = axis_lanes(channel[1], n, n),
                    b = axis_lanes(channel[2], n, n * n);
    const __m512i gb[4] = {_mm512_add_epi32(g.o0, b.o0), _mm512_add_epi32(g.o1, b.o0), _mm512_add_epi32(g.o0, b.o1),
                           _mm512_add_epi32(g.o1, b.o1)};
    __m512i at[8];  // each corner's first float
    for (int k = 0; k < 4; ++k) {
      const __m512i o0 = _mm512_add_epi32(r.o0, gb[k]), o1 = _mm512_add_epi32(r.o1, gb[k]);
      at[2 * k] = _mm512_add_epi32(_mm512_add_epi32(o0, o0), o0);
      at[2 * k + 1] = _mm512_add_epi32(_mm512_add_epi32(o1, o1), o1);
    }
    __m512i out = _mm512_andnot_si512(_mm512_set1_epi32(0xffffff), w);  // alpha is kept
    for (int c = 0; c < 3; ++c) {
      __m512 corner[8];
      for (int k = 0; k < 8; ++k) corner[k] = _mm512_i32gather_ps(at[k], table + c, 4);
      const __m512 c00 = lerp_lanes(corner[0], corner[1], r.d), c10 = lerp_lanes(corner[2], corner[3], r.d);
      const __m512 c01 = lerp_lanes(corner[4], corner[5], r.d), c11 = lerp_lanes(corner[6], corner[7], r.d);
      const __m512 lut = lerp_lanes(lerp_lanes(c00, c10, g.d), lerp_lanes(c01, c11, g.d), b.d);
      const __m512 v = _mm512_cvtepi32_ps(channel[c]);
      const __m512 unit =
          _mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(0x1.01p-8f)), _mm512_mul_ps(v, _mm512_set1_ps(0x1.010102p-24f)));
      __m512 x = _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(unit, _mm512_mul_ps(_mm512_sub_ps(lut, unit), s)), hi),
                               _mm512_set1_ps(0.5f));
      x = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(hi, x, _CMP_LT_OQ), x, hi);
      x = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, lo, _CMP_LT_OQ), x, lo);
      out = _mm512_or_si512(out, _mm512_slli_epi32(_mm512_cvttps_epi32(x), 8 * c));
    }
    _mm512_storeu_si512(px, out);
  }
  cube_range<16>(pixels, p, end, rows, ax, strength);
}

}  // namespace

void apply_lut_pixels(Bytes& pixels, const CubeLut& lut, float strength) {
  strength = std::clamp(strength, 0.0f, 1.0f);
  const std::uint32_t n = lut.size;
  const CubeRow* rows = lut.rows.data();
  const std::size_t count = pixels.size() / 4;
  // Every byte's indices and fraction, worked out once rather than per channel of each pixel.
  std::array<Axis, 256> axes;
  for (int v = 0; v < 256; ++v) axes[v] = axis(std::uint8_t(v), n);
  if (lut.kind == CubeLutKind::Cube3d) {
    CubeAxes ax;
    const std::uint32_t stride[3] = {1, n, n * n};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v)
        ax[c][v] = {std::uint32_t(axes[v].i0) * stride[c], std::uint32_t(axes[v].i1) * stride[c], axes[v].d};
    const bool widest = lanes::has_avx512(), wide = lanes::has_avx2();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      if (widest)
        cube_range_avx512(pixels.data(), r.begin(), r.end(), rows, ax, n, strength);
      else if (wide)
        cube_range_avx2(pixels.data(), r.begin(), r.end(), rows, ax, strength);
      else
        cube_range<4>(pixels.data(), r.begin(), r.end(), rows, ax, strength);
    });
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t p = range.begin(); p < range.end(); ++p) {
      std::uint8_t* px = pixels.data() + p * 4;
      for (int c = 0; c < 3; ++c) {
        const Axis& a = axes[px[c]];
        px[c] = blend(px[c] / 255.0f, lut_lerp(rows[a.i0][c], rows[a.i1][c], a.d), strength);
      }
    }
  });
}

}  // namespace qv::effects
