#include "gpu/filter/kuwahara_kernel.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pixel_cpu.hpp"
#include "gpu/scalar_blur.hpp"

namespace qv::gpu {

namespace {

struct Sector {
  float sum[3] = {0, 0, 0};
  float sq[3] = {0, 0, 0};
  float weight = 0;
};

// Sector of a tap in the ellipse's frame: boundaries at multiples of 45 degrees, by signs and
// the diagonal, ties by the strict comparisons.
int sector_of(float lx, float ly) {
  const float ax = std::abs(lx), ay = std::abs(ly);
  if (lx >= 0 && ly >= 0) return ay < ax ? 4 : 5;
  if (lx < 0 && ly >= 0) return ay > ax ? 6 : 7;
  if (lx < 0 && ly < 0) return ay < ax ? 0 : 1;
  return ay > ax ? 2 : 3;
}

// Each row's taps inside the ellipse, widened: A dx^2 + B dx + C <= 0 over an ellipse a little
// larger than the exact test's, so the exact test inside still decides every tap.
struct EllipseRows {
  double qa = 1, qb = 0, qc = 1, half_over_qa = 0.5;
  int r = 0, x = 0, y = 0, w = 0, h = 0;
  EllipseRows() = default;
  EllipseRows(float c, float s, float major, float minor, int r, int x, int y, int w, int h)
      : r(r), x(x), y(y), w(w), h(h) {
    const double im = 1.0 / major, in2 = 1.0 / minor;
    qa = c * c * im * im + s * s * in2 * in2;
    qb = 2.0 * c * s * (im * im - in2 * in2);
    qc = s * s * im * im + c * c * in2 * in2;
    half_over_qa = 0.5 / qa;
  }
  // The taps dx = lo .. hi of row dy to test; false when the row has none.
  bool row(int dy, int& lo, int& hi) const {
    if (y + dy < 0 || y + dy >= h) return false;
    const double b = qb * dy, disc = b * b - 4.0 * qa * (qc * dy * dy - 1.001);
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    lo = std::max({-r, -x, int(std::floor((-b - root) * half_over_qa)) - 1});
    hi = std::min({r, w - 1 - x, int(std::ceil((-b + root) * half_over_qa)) + 1});
    return lo <= hi;
  }
};

// A pixel's ellipse from its tensor: the major axis's direction and the two half-axes.
struct PixelEllipse {
  float c = 1, s = 0, anisotropy = 0, major = 1, minor = 1;
};

PixelEllipse pixel_ellipse(const AnisotropicParams& p, float gxx, float gxy, float gyy) {
  const KuwaharaOrientation o = kuwahara_orientation(gxx, gxy, gyy);
  const float stretch = std::clamp(p.eccentricity * o.anisotropy, 0.0f, 0.95f);
  return {std::cos(o.theta), std::sin(o.theta), o.anisotropy, p.kernel_radius * (1 + stretch),
          std::max(p.kernel_radius * (1 - stretch), 0.05f)};
}

// One tap of the ellipse: its place in the ellipse's frame and its colour.
void add_tap(Sector sectors[8], float lx, float ly, float r2, const cpu::Rgba& t) {
  const float wt = 0.5f * (1 + std::max(1 - std::sqrt(r2), 0.0f));
  Sector& k = sectors[sector_of(lx, ly)];
  const float rgb[3] = {t.r, t.g, t.b};
  for (int ch = 0; ch < 3; ++ch) {
    k.sum[ch] += rgb[ch] * wt;
    k.sq[ch] += rgb[ch] * rgb[ch] * wt;
  }
  k.weight += wt;
}

// Every tap of the ellipse, one at a time.
void add_ellipse_taps(Sector sectors[8], const EllipseRows& e, const PixelEllipse& q, const uint32_t* in) {
  for (int dy = -e.r; dy <= e.r; ++dy) {
    int lo, hi;
    if (!e.row(dy, lo, hi)) continue;
    const float dys = float(dy) * q.s, dyc = float(dy) * q.c;
    const uint32_t* row = in + size_t(e.y + dy) * size_t(e.w) + size_t(e.x);
    for (int dx = lo; dx <= hi; ++dx) {
      const float lx = (float(dx) * q.c + dys) / q.major, ly = (-float(dx) * q.s + dyc) / q.minor;
      const float r2 = lx * lx + ly * ly;
      if (r2 > 1) continue;
      add_tap(sectors, lx, ly, r2, cpu::unpack_rgba(row[dx]));
    }
  }
}

#if defined(__x86_64__)
// The lanes' words at `row[at + i]` for the live lanes, zeros elsewhere; the address is formed as
// a number since a block at the image's left edge starts before its first word.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_lanes(const uint32_t* row, int at, __m256i live) {
  const auto address = reinterpret_cast<std::uintptr_t>(row) + std::uintptr_t(std::intptr_t(at) * 4);
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(address), live);
}

// Up to kMost tap offsets of a row of a block, as the sums read them: each offset's weights (zero
// where the lane's tap is outside its ellipse or its row's range) and sectors, and the set of
// sectors its taps inside fall in.
struct OffsetRow {
  static constexpr int kMost = 32;
  alignas(32) float wt[kMost][8];
  alignas(32) int32_t sector[kMost][8];
  uint8_t present[kMost];
};

// The frame, the weight and the sector of every lane's tap at offsets lowest .. highest of row dy,
// with the same IEEE operations as add_tap; no branch, so the long divide and root chains of
// neighbouring offsets overlap.
[[gnu::target("avx2")]] void offset_row(OffsetRow& o, int dy, int lowest, int highest, const int (&lo)[8],
                                        const int (&hi)[8], __m256 c, __m256 s, __m256 major, __m256 minor) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const __m256i all = _mm256_set1_epi32(-1), bit = _mm256_set1_epi32(1);
  const __m256 fdy = _mm256_set1_ps(float(dy));
  const __m256 dys = _mm256_mul_ps(fdy, s), dyc = _mm256_mul_ps(fdy, c);
  const __m256i vlo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo)),
                vhi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  for (int dx = lowest, n = 0; dx <= highest; ++dx, ++n) {
    const __m256i at = _mm256_set1_epi32(dx);
    const __m256i live =
        _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(vlo, at), _mm256_cmpgt_epi32(at, vhi)), all);
    const __m256 fx = _mm256_set1_ps(float(dx));
    const __m256 lx = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(fx, c), dys), major);
    const __m256 ly = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_xor_ps(fx, sign), s), dyc), minor);
    const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(lx, lx), _mm256_mul_ps(ly, ly));
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(r2, one, _CMP_NGT_UQ), _mm256_castsi256_ps(live));
    _mm256_store_ps(
        o.wt[n],
        _mm256_and_ps(inside,
                      _mm256_mul_ps(_mm256_set1_ps(0.5f),
                                    _mm256_add_ps(one, _mm256_max_ps(_mm256_sub_ps(one, _mm256_sqrt_ps(r2)), zero)))));
    // Sector: 4 + !(ay < ax) for lx, ly >= 0; 6 + !(ay > ax) for lx < 0 <= ly; 0 + !(ay < ax) for
    // both below 0; else 2 + !(ay > ax), the comparisons false for NaN as sector_of's are.
    const __m256 ax = _mm256_andnot_ps(sign, lx), ay = _mm256_andnot_ps(sign, ly);
    const __m256 xp = _mm256_cmp_ps(lx, zero, _CMP_GE_OQ), yp = _mm256_cmp_ps(ly, zero, _CMP_GE_OQ);
    const __m256 xn = _mm256_cmp_ps(lx, zero, _CMP_LT_OQ), yn = _mm256_cmp_ps(ly, zero, _CMP_LT_OQ);
    const __m256 a = _mm256_and_ps(xp, yp), b = _mm256_and_ps(xn, yp), cc = _mm256_and_ps(xn, yn);
    const __m256 first_half =
        _mm256_blendv_ps(_mm256_cmp_ps(ay, ax, _CMP_GT_OQ), _mm256_cmp_ps(ay, ax, _CMP_LT_OQ), _mm256_or_ps(a, cc));
    __m256i sector = _mm256_set1_epi32(2);
    sector = _mm256_blendv_epi8(sector, _mm256_set1_epi32(4), _mm256_castps_si256(a));
    sector = _mm256_blendv_epi8(sector, _mm256_set1_epi32(6), _mm256_castps_si256(b));
    sector = _mm256_blendv_epi8(sector, _mm256_set1_epi32(0), _mm256_castps_si256(cc));
    sector = _mm256_add_epi32(sector, _mm256_andnot_si256(_mm256_castps_si256(first_half), bit));
    _mm256_store_si256(reinterpret_cast<__m256i*>(o.sector[n]), sector);
    // The inside lanes' sectors as bits, gathered across the lanes.
    __m256i bits = _mm256_and_si256(_mm256_sllv_epi32(bit, sector), _mm256_castps_si256(inside));
    bits = _mm256_or_si256(bits, _mm256_permute2x128_si256(bits, bits, 0x01));
    bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, 0x4E));
    bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, 0xB1));
    o.present[n] = uint8_t(_mm256_cvtsi256_si32(bits));
  }
}

// The eight lanes' ellipses as EllipseRows::row reads them, four lanes to a register of doubles.
struct LaneRows {
  __m256d qa4[2], qb[2], qc[2], half_over_qa[2];
  __m128i first[2], last[2];  // the sweep and the image's columns, relative to each lane
  __m128i valid[2];
};

[[gnu::target("avx2")]] LaneRows lane_rows(const EllipseRows (&e)[8], int lanes) {
  LaneRows l;
  for (int h = 0; h < 2; ++h) {
    const EllipseRows *a = &e[4 * h], *b = a + 1, *c = a + 2, *d = a + 3;
    l.qa4[h] = _mm256_mul_pd(_mm256_set1_pd(4.0), _mm256_setr_pd(a->qa, b->qa, c->qa, d->qa));
    l.qb[h] = _mm256_setr_pd(a->qb, b->qb, c->qb, d->qb);
    l.qc[h] = _mm256_setr_pd(a->qc, b->qc, c->qc, d->qc);
    l.half_over_qa[h] = _mm256_setr_pd(a->half_over_qa, b->half_over_qa, c->half_over_qa, d->half_over_qa);
    l.first[h] = _mm_max_epi32(_mm_set1_epi32(-a->r), _mm_setr_epi32(-a->x, -b->x, -c->x, -d->x));
    l.last[h] = _mm_min_epi32(_mm_set1_epi32(a->r),
                              _mm_setr_epi32(a->w - 1 - a->x, b->w - 1 - b->x, c->w - 1 - c->x, d->w - 1 - d->x));
    l.valid[h] = _mm_cmpgt_epi32(_mm_set1_epi32(lanes), _mm_setr_epi32(4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3));
  }
  return l;
}

// Each lane's range of taps in row dy (inside the image) with EllipseRows::row's operations; an
// empty range where the lane has none.
[[gnu::target("avx2")]] void lane_ranges(const LaneRows& l, int dy, int (&lo)[8], int (&hi)[8]) {
  const __m256d d = _mm256_set1_pd(double(dy)), zero = _mm256_setzero_pd();
  const __m256i odd = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (int h = 0; h < 2; ++h) {
    const __m256d b = _mm256_mul_pd(l.qb[h], d);
    const __m256d disc = _mm256_sub_pd(
        _mm256_mul_pd(b, b),
        _mm256_mul_pd(l.qa4[h], _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(l.qc[h], d), d), _mm256_set1_pd(1.001))));
    const __m256d root = _mm256_sqrt_pd(disc), minus_b = _mm256_xor_pd(b, _mm256_set1_pd(-0.0));
    const __m128i from = _mm_max_epi32(l.first[h], _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_mul_pd(
                                                                     _mm256_sub_pd(minus_b, root), l.half_over_qa[h]))),
                                                                 _mm_set1_epi32(1)));
    const __m128i to = _mm_min_epi32(l.last[h], _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_ceil_pd(_mm256_mul_pd(
                                                                  _mm256_add_pd(minus_b, root), l.half_over_qa[h]))),
                                                              _mm_set1_epi32(1)));
    const __m128i real = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_cmp_pd(disc, zero, _CMP_NLT_UQ)), odd));
    const __m128i keep = _mm_andnot_si128(_mm_cmpgt_epi32(from, to), _mm_and_si128(real, l.valid[h]));
    _mm_store_si128(reinterpret_cast<__m128i*>(lo + 4 * h), _mm_blendv_epi8(_mm_set1_epi32(1 << 20), from, keep));
    _mm_store_si128(reinterpret_cast<__m128i*>(hi + 4 * h), _mm_blendv_epi8(_mm_set1_epi32(-(1 << 20)), to, keep));
  }
}

// Eight neighbouring pixels of a row at once, one a lane: every tap offset of the lanes' ellipses
// in row order, so each lane's sector sums take its taps in add_tap's order. A lane whose tap lies
// outside its ellipse, or outside its own rows' ranges, adds zeros, which leave the non-negative
// sums as they are. The sums of one sector stay in registers while the lanes' taps keep to it; an
// offset that splits the lanes between sectors adds to the other sectors' sums in memory under
// their lanes.
[[gnu::target("avx2")]] void add_block_taps(Sector (*sectors)[8], const EllipseRows (&ellipses)[8],
                                            const PixelEllipse (&q)[8], int lanes, const uint32_t* in) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256i byte = _mm256_set1_epi32(0xFF);
  alignas(32) float c[8], s[8], major[8], minor[8];
  for (int i = 0; i < 8; ++i) {
    const PixelEllipse& e = q[i < lanes ? i : 0];
    c[i] = e.c, s[i] = e.s, major[i] = e.major, minor[i] = e.minor;
  }
  const __m256 vc = _mm256_load_ps(c), vs = _mm256_load_ps(s), vmajor = _mm256_load_ps(major),
               vminor = _mm256_load_ps(minor);
  const EllipseRows& first = ellipses[0];
  alignas(32) float acc[8][7][8] = {};  // [sector][sum r, g, b, square r, g, b, weight][lane]
  __m256 current[7];
  for (__m256& v : current) v = zero;
  int current_sector = 0;
  OffsetRow o;
  const LaneRows rows = lane_rows(ellipses, lanes);
  for (int dy = -first.r; dy <= first.r; ++dy) {
    if (first.y + dy < 0 || first.y + dy >= first.h) continue;
    alignas(32) int lo[8], hi[8];
    lane_ranges(rows, dy, lo, hi);
    int lowest = 1 << 20, highest = -(1 << 20);
    for (int i = 0; i < 8; ++i) lowest = std::min(lowest, lo[i]), highest = std::max(highest, hi[i]);
    if (lowest > highest) continue;
    const uint32_t* row = in + size_t(first.y + dy) * size_t(first.w) + size_t(first.x);
    for (int start = lowest; start <= highest; start += OffsetRow::kMost) {
      const int end = std::min(highest, start + OffsetRow::kMost - 1);
      offset_row(o, dy, start, end, lo, hi, vc, vs, vmajor, vminor);
      for (int dx = start, n = 0; dx <= end; ++dx, ++n) {
        const unsigned present = o.present[n];
        if (!present) continue;
        const __m256 wt = _mm256_load_ps(o.wt[n]);
        const __m256i px = load_lanes(row, dx, _mm256_castps_si256(_mm256_cmp_ps(wt, zero, _CMP_NEQ_UQ)));
        __m256 values[7];
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
          const __m256 v = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * ch), byte));
          values[ch] = _mm256_mul_ps(v, wt);
          values[3 + ch] = _mm256_mul_ps(_mm256_mul_ps(v, v), wt);
        }
        values[6] = wt;
        if (present == 1u << current_sector) {
          for (int j = 0; j < 7; ++j) current[j] = _mm256_add_ps(current[j], values[j]);
          continue;
        }
        if (!(present & (present - 1))) {  // the lanes move to one other sector together
          for (int j = 0; j < 7; ++j) _mm256_store_ps(acc[current_sector][j], current[j]);
          current_sector = __builtin_ctz(present);
          for (int j = 0; j < 7; ++j) current[j] = _mm256_add_ps(_mm256_load_ps(acc[current_sector][j]), values[j]);
          continue;
        }
        const __m256i sector = _mm256_load_si256(reinterpret_cast<const __m256i*>(o.sector[n]));
        const __m256 mine = _mm256_castsi256_ps(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(current_sector)));
        for (int j = 0; j < 7; ++j) current[j] = _mm256_add_ps(current[j], _mm256_and_ps(values[j], mine));
        for (unsigned rest = present & ~(1u << current_sector); rest; rest &= rest - 1) {
          const int k = __builtin_ctz(rest);
          const __m256 theirs = _mm256_castsi256_ps(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(k)));
          for (int j = 0; j < 7; ++j)
            _mm256_store_ps(acc[k][j], _mm256_add_ps(_mm256_load_ps(acc[k][j]), _mm256_and_ps(values[j], theirs)));
        }
      }
    }
  }
  for (int j = 0; j < 7; ++j) _mm256_store_ps(acc[current_sector][j], current[j]);
  for (int i = 0; i < lanes; ++i)
    for (int k = 0; k < 8; ++k) {
      for (int ch = 0; ch < 3; ++ch) {
        sectors[i][k].sum[ch] = acc[k][ch][i];
        sectors[i][k].sq[ch] = acc[k][3 + ch][i];
      }
      sectors[i][k].weight = acc[k][6][i];
    }
}
#endif

float luma(const float v[3]) { return 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2]; }

// The painted bristle relief along the orientation, on the filtered colour `rgb`.
void oil_paint(const AnisotropicParams& p, float x, float y, float c, float s, float anisotropy, float rgb[3],
               const float src[3]) {
  const float oil = std::clamp(p.oil_strength, 0.0f, 1.0f);
  if (oil <= 0.0001f) return;
  const float along = x * c + y * s, across = -x * s + y * c;
  const float scale = std::max(p.stroke_scale, 1.0f), strand = std::max(0.38f * scale, 0.75f);
  const float long_wave = std::sin(along / (2.8f * scale) + std::sin(across / (3.7f * scale)) * 0.65f);
  const float phase = across / strand * 6.2831853f + long_wave * 1.35f + std::sin(along / (8.0f * scale)) * 0.45f;
  const float fine = std::sin(phase), micro = std::sin(phase * 2.31f + along / (0.82f * scale));
  const float breakup = std::sin(along / (1.55f * scale) + fine * 0.9f + std::sin(across / (2.2f * scale)) * 0.4f);
  const float amplitude = 0.66f + 0.34f * std::abs(breakup);
  const float height =
      std::clamp(std::clamp(0.58f * fine + 0.25f * micro + 0.17f * breakup, -1.0f, 1.0f) * amplitude, -1.0f, 1.0f);
  const float ridge = std::clamp(0.5f * height + 0.5f, 0.0f, 1.0f);
  const float strength = oil * (0.35f + 0.65f * anisotropy);
  const float preserve = std::clamp((0.12f + 0.22f * oil + 0.18f * ridge) * strength, 0.0f, 0.5f);
  const float lr = luma(rgb), ls = luma(src);
  float colour[3];
  for (int i = 0; i < 3; ++i) colour[i] = lr + (rgb[i] - lr) + ((src[i] - ls) - (rgb[i] - lr)) * preserve;
  const float bristle = std::clamp(p.bristle_contrast, 0.0f, 2.0f) * strength;
  const float gain = 1 + height * bristle * 0.32f;
  const float lighting1 = std::clamp(1 + height * bristle * 0.16f, 0.72f, 1.28f);
  const float lc = luma(colour);
  for (float& v : colour) v = (lc + (v - lc) * gain) * lighting1;
  const float light_x = -0.55f, light_y = -0.83f;
  const float slope_along = 0.35f * std::cos(along / (1.55f * scale) + fine * 0.9f), slope_across = std::cos(phase);
  const float lit =
      std::clamp(slope_along * (c * light_x + s * light_y) + slope_across * (-s * light_x + c * light_y), -1.0f, 1.0f);
  const float relief = std::clamp(p.impasto_depth, 0.0f, 1.0f) * strength;
  const float valley = (1 - std::clamp(p.ambient_light, 0.0f, 1.0f)) * relief * (1 - ridge) * 0.32f;
  const float diffuse = lit * relief * 0.3f;
  const float spec = std::clamp(0.58f * ridge + 0.42f * std::max(lit, 0.0f), 0.0f, 1.0f), spec2 = spec * spec;
  const float specular =
      spec2 * spec2 * spec * std::clamp(p.specular_intensity, 0.0f, 1.0f) * strength * (0.16f + 1.2f * relief);
  const float lighting = std::clamp(1 + diffuse - valley + specular, 0.62f, 1.42f);
  for (int i = 0; i < 3; ++i) rgb[i] = colour[i] * lighting;
}

// The sectors' blend of pixel (x, y), with its oil finish, packed under the source's alpha.
uint32_t blended_pixel(const AnisotropicParams& p, const Sector sectors[8], int x, int y, const PixelEllipse& q,
                       uint32_t source_word) {
  float base[8], mean[8][3], min_base = 3.402823e38f;
  for (int k = 0; k < 8; ++k) {
    if (!(sectors[k].weight > 0)) continue;
    base[k] = 1;
    for (int ch = 0; ch < 3; ++ch) {
      mean[k][ch] = sectors[k].sum[ch] / sectors[k].weight;
      base[k] += std::max(sectors[k].sq[ch] / sectors[k].weight - mean[k][ch] * mean[k][ch], 0.0f);
    }
    min_base = std::min(min_base, base[k]);
  }
  const cpu::Rgba src = cpu::unpack_rgba(source_word);
  const float source[3] = {src.r, src.g, src.b};
  float acc[3] = {0, 0, 0}, total = 0;
  for (int k = 0; k < 8; ++k) {
    if (!(sectors[k].weight > 0)) continue;
    const float alpha = std::pow(min_base / base[k], p.sharpness);
    for (int ch = 0; ch < 3; ++ch) acc[ch] += alpha * mean[k][ch];
    total += alpha;
  }
  float rgb[3];
  for (int ch = 0; ch < 3; ++ch) rgb[ch] = total > 0 ? acc[ch] / total : source[ch];
  oil_paint(p, float(x), float(y), q.c, q.s, q.anisotropy, rgb, source);
  return cpu::pack_rgba({rgb[0], rgb[1], rgb[2], src.a});
}

}  // namespace

KuwaharaOrientation kuwahara_orientation(float a, float b, float c) {
  const float trace = a + c, disc = std::sqrt(std::max((a - c) * (a - c) + 4 * b * b, 0.0f));
  const float l1 = (trace + disc) / 2, l2 = (trace - disc) / 2;
  KuwaharaOrientation o;
  o.anisotropy = l1 + l2 > 1e-6f ? std::clamp((l1 - l2) / (l1 + l2), 0.0f, 1.0f) : 0.0f;
  // The major axis along the edge: the gradient's angle (half the tensor's double angle) turned
  // by a right angle.
  o.theta = disc >= 1e-6f ? 0.5f * std::atan2(-2 * b, c - a) : 0.0f;
  return o;
}

void kuwahara_cpu_rows(const AnisotropicParams& p, const float* gxx, const float* gxy, const float* gyy,
                       const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) {
  const int w = int(p.width), h = int(p.height), r = p.radius_i;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#else
  constexpr bool avx2 = false;
#endif
  const int block = avx2 ? 8 : 1;
  for (int y = int(y0); y < int(y1); ++y)
    for (int x0 = 0; x0 < w; x0 += block) {
      const int lanes = std::min(block, w - x0);
      PixelEllipse q[8];
      EllipseRows ellipses[8];
      Sector sectors[8][8];
      for (int i = 0; i < lanes; ++i) {
        const size_t at = size_t(y) * size_t(w) + size_t(x0 + i);
        q[i] = pixel_ellipse(p, gxx[at], gxy[at], gyy[at]);
        ellipses[i] = EllipseRows(q[i].c, q[i].s, q[i].major, q[i].minor, r, x0 + i, y, w, h);
      }
#if defined(__x86_64__)
      if (avx2)
        add_block_taps(sectors, ellipses, q, lanes, in);
      else
#endif
        add_ellipse_taps(sectors[0], ellipses[0], q[0], in);
      for (int i = 0; i < lanes; ++i) {
        const size_t at = size_t(y) * size_t(w) + size_t(x0 + i);
        out[at] = blended_pixel(p, sectors[i], x0 + i, y, q[i], in[at]);
      }
    }
}

Result<KuwaharaTensorFields> encode_kuwahara_structure_tensor(const GpuPipelineRegistry& registry,
                                                              const GpuContext& ctx, CommandEncoder& encoder,
                                                              const BufferHandle& input, uint32_t width,
                                                              uint32_t height, float sigma) {
  const KernelPipelines* tensor = registry.find("kuwahara_tensor");
  const KernelPipelines* blur = registry.find("scalar_blur");
  if (!tensor || !blur) return Err{std::string("kuwahara: the pipeline registry has no structure-tensor kernels")};
  if (auto s = check_layer_input(input, width, height, "kuwahara_tensor"); !s.ok()) return Err{s.error()};
  const uint64_t bytes = uint64_t(width) * height * 4;
  auto gxy = create_output_buffer(ctx, bytes, "quorvane.gpu.kuwahara_tensor.gxy");
  if (!gxy.ok()) return Err{gxy.error()};
  auto gyy = create_output_buffer(ctx, bytes, "quorvane.gpu.kuwahara_tensor.gyy");
  if (!gyy.ok()) return Err{gyy.error()};
  PassLabels labels = pass_labels("quorvane.gpu.kuwahara_tensor");
  labels.output = "quorvane.gpu.kuwahara_tensor.gxx";
  const KernelPass pass{*tensor, "main", labels, bytes, width, height};
  auto gxx = record_kernel_pass(ctx, encoder, pass, params_bytes(KuwaharaTensorParams{width, height}),
                                {input, nullptr, *gxy, *gyy});
  if (!gxx.ok()) return Err{gxx.error()};
  KuwaharaTensorFields fields{*gxx, *gxy, *gyy};
  const BlurWeights weights = gaussian_blur_weights(sigma, kAxisBlurRadiusCap);
  for (BufferHandle* field : {&fields.gxx, &fields.gxy, &fields.gyy})
    for (uint32_t axis = 0; axis < 2; ++axis) {
      auto blurred = dispatch_scalar_blur_resident(*blur, ctx, encoder, {width, height, weights.radius, axis}, *field,
                                                   weights.weights);
      if (!blurred.ok()) return Err{blurred.error()};
      *field = *blurred;
    }
  return fields;
}

Result<GpuLayerBuffer> dispatch_kuwahara_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                CommandEncoder& encoder, const AnisotropicParams& params,
                                                const KuwaharaTensorFields& fields, const BufferHandle& input) {
  const KernelPipelines* kernel = registry.find("kuwahara");
  if (!kernel) return Err{std::string("kuwahara: the pipeline registry has no sector kernel")};
  if (auto s = check_layer_input(input, params.width, params.height, "kuwahara"); !s.ok()) return Err{s.error()};
  const KernelPass pass{
      *kernel,      "main",       pass_labels("quorvane.gpu.kuwahara"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params),
                                {fields.gxx, fields.gxy, fields.gyy, input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
