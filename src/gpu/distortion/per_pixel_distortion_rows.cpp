// Own rows of the distortion kernel for the radial members whose taps stay inside the image
// (bulge and swirl): the row's offset worked out once and one tight bilinear tap a pixel, the
// same operations in the same order as the kernel's twin, so the same bytes. Other modes take
// the kernel's pixel loop. Part of the kernel rows unit (gpu/per_pixel_kernel_rows.cpp).
#include "gpu/per_pixel_cpu.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qv::gpu::cpu {

template <>
inline constexpr bool has_kernel_rows<DistortionParams> = true;
template <>
struct KernelRows<DistortionParams> {
  DistortionParams p;
  uint32_t width, height;
  uint32_t mode;

  KernelRows(const DistortionParams& b, uint32_t w, uint32_t h) : p(b), width(w), height(h), mode(uint32_t(b.a[3] + 0.5f)) {}

  static bool applies(const DistortionParams& b) {
    const float m = b.a[3] + 0.5f;
    return m >= 2.0f && m < 4.0f;
  }

  static float channel(uint32_t word, int ch) { return float((word >> (8 * ch)) & 0xFFu); }

  // bilinear() of the frame's helpers at a tap already inside the image.
  uint32_t tap(const uint32_t* in, float sx, float sy) const {
    sx = std::clamp(std::isfinite(sx) ? sx : 0.0f, 0.0f, float(width) - 1.0f);
    sy = std::clamp(std::isfinite(sy) ? sy : 0.0f, 0.0f, float(height) - 1.0f);
    const float x0 = std::floor(sx), y0 = std::floor(sy);
    const int ix = int(x0), iy = int(y0);
    const int x1 = std::min(ix + 1, int(width) - 1), y1 = std::min(iy + 1, int(height) - 1);
    const float tx = sx - x0, ty = sy - y0;
    const uint32_t* r0 = in + size_t(iy) * width;
    const uint32_t* r1 = in + size_t(y1) * width;
    const uint32_t a = r0[ix], b = r0[x1], c = r1[ix], d = r1[x1];
#if defined(__x86_64__)
    // The four channels side by side: each lane the scalar operations in their order.
    const __m128 vtx = _mm_set1_ps(tx), vty = _mm_set1_ps(ty);
    const __m128 top = lerp4(unpack4(a), unpack4(b), vtx), bottom = lerp4(unpack4(c), unpack4(d), vtx);
    __m128 v = lerp4(top, bottom, vty);
    v = _mm_min_ps(_mm_max_ps(_mm_add_ps(v, _mm_set1_ps(0.5f)), _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i i = _mm_cvttps_epi32(v);
    i = _mm_packs_epi32(i, i);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(i, i)));
#else
    uint32_t o = 0;
    for (int ch = 0; ch < 4; ++ch) {
      const float v = lerp(lerp(channel(a, ch), channel(b, ch), tx), lerp(channel(c, ch), channel(d, ch), tx), ty);
      o |= pack_channel(v) << (8 * ch);
    }
    return o;
#endif
  }

#if defined(__x86_64__)
  static __m128 unpack4(uint32_t w) {
    const __m128i z = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(w)), z), z));
  }
  static __m128 lerp4(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }
#endif

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const float cx = p.a[1], cy = p.a[2];
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      const float dy = float(y) - cy, dy2 = dy * dy;
      for (uint32_t x = 0; x < width; ++x) {
        const float dx = float(x) - cx;
        const float dist = std::sqrt(dx * dx + dy2);
        if (mode == 2) {
          const float radius = p.c[0];
          if (!(dist < radius)) {
            row_out[x] = own[x];
            continue;
          }
          const float n = dist / std::max(radius, 1.0f), falloff = (1.0f - n) * (1.0f - n);
          const float factor = std::max(1.0f - p.c[1] * falloff, 0.05f);
          row_out[x] = tap(in, cx + dx * factor, cy + dy * factor);
        } else {
          const float radius = p.c[2];
          if (!(dist > 0.0f && dist < radius)) {
            row_out[x] = own[x];
            continue;
          }
          const float an = p.c[3] * (1.0f - dist / std::max(radius, 1.0f));
          const float ca = std::cos(an), sa = std::sin(an);
          row_out[x] = tap(in, cx + dx * ca - dy * sa, cy + dx * sa + dy * ca);
        }
      }
    }
  }
};

}  // namespace qv::gpu::cpu
