// Eight pixels at once for the CPU twin's own rows, as GCC vectors: lane by lane the same IEEE
// operations as the scalar helpers (min, max and clamp as std's, floor exact, -0 kept), so the
// rows give the kernels' bytes at any optimisation level and on any instruction set.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::gpu::cpu::lanes {

constexpr uint32_t kLanes = 8;
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
// Sixteen, for rows built for AVX-512.
typedef float F16 __attribute__((vector_size(64)));
typedef int32_t I16 __attribute__((vector_size(64)));
typedef uint32_t U16 __attribute__((vector_size(64)));

inline U8 load(const uint32_t* p) {
  U8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(uint32_t* p, U8 v) { std::memcpy(p, &v, sizeof v); }
inline F8 load(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }

// Eight or sixteen lanes' types, for rows written once for both widths: the same operations in
// the same order in each lane, so both give the same bytes.
constexpr uint32_t kWidest = 16;
template <uint32_t N>
struct Width {
  static_assert(N == 8 || N == 16);
  typedef std::conditional_t<N == 8, F8, F16> F;
  typedef std::conditional_t<N == 8, I8, I16> I;
  typedef std::conditional_t<N == 8, U8, U16> U;
  static U iota() {
    U v;
    for (uint32_t i = 0; i < N; ++i) v[i] = i;
    return v;
  }
  template <class V>
  static V at(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};
// The types of the width of vector V.
template <class V>
using WidthOf = Width<sizeof(V) / 4>;
// Only vectors: a float has no lanes to index.
template <class V>
using IfVector = decltype(V{}[0]);

inline F8 splat(float v) { return F8{} + v; }
template <class V, class = IfVector<V>>
inline typename WidthOf<V>::F to_float(V v) {
  return __builtin_convertvector(v, typename WidthOf<V>::F);
}
// Through the signed conversions where the values allow: AVX2 has none for unsigned words.
template <class U, class = IfVector<U>>
inline typename WidthOf<U>::F bytes_of(U v, uint32_t shift) {
  return to_float(typename WidthOf<U>::I((v >> shift) & 0xFFu));
}
// Whole values 0..255 to words; a NaN comes out 0, as the scalar conversion gives it.
template <class F, class = IfVector<F>>
inline typename WidthOf<F>::U to_byte(F v) {
  return typename WidthOf<F>::U(__builtin_convertvector(v, typename WidthOf<F>::I)) & 0xFFu;
}

inline F8 select(I8 mask, F8 a, F8 b) { return mask ? a : b; }
// Whether any lane's mask is set: the halves joined in a vector first, which leaves two words to
// move out where four cost a store and reloads.
inline bool any(I8 mask) {
  typedef int32_t I4 __attribute__((vector_size(16)));
  I4 half[2];
  std::memcpy(half, &mask, sizeof half);
  const I4 both = half[0] | half[1];
  uint64_t w[2];
  std::memcpy(w, &both, sizeof w);
  return (w[0] | w[1]) != 0;
}
template <class V, class = IfVector<V>>
inline V min(V a, V b) {
  return b < a ? b : a;
}
template <class V, class = IfVector<V>>
inline V max(V a, V b) {
  return a < b ? b : a;
}
template <class F, class = IfVector<F>>
inline F clamp(F v, F lo, F hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}
template <class F, class = IfVector<F>>
inline F abs(F v) {
  typename WidthOf<F>::I bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= 0x7FFFFFFF;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <class F, class = IfVector<F>>
inline F sqrt(F v) {
  for (uint32_t i = 0; i < sizeof(F) / sizeof(float); ++i) v[i] = __builtin_sqrtf(v[i]);
  return v;
}

// Below 2^23 in magnitude the truncation is exact in int; above it a float is whole.
template <class F, class = IfVector<F>>
inline F floor(F v) {
  const F t = to_float(__builtin_convertvector(v, typename WidthOf<F>::I));
  const F f = t > v ? t - 1.0f : t;
  return abs(v) < 8388608.0f && v != 0.0f ? f : v;
}

// std::clamp(v, 0, 255) then pack_channel, for the three colour channels of a word.
inline U8 pack_channel(F8 v) { return to_byte(min(max(v + 0.5f, splat(0.0f)), splat(255.0f))); }

// Whether the AVX2 helpers below may run: rows pick their form by it once a call, so the plain
// form never reaches an instruction the processor lacks.
inline bool wide_set() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
// And the AVX-512 ones.
inline bool widest_set() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

// Four words of each pixel's red, green, blue and alpha, each clamped to [0, 255], as the pixels'
// words: the signed pack to 16 bits and the unsigned one to bytes do the clamps. SSE2, which any
// x86-64 has; GCC's vectors elsewhere.
inline U8 saturated_bytes(I8 r, I8 g, I8 b, I8 a) {
#if defined(__x86_64__)
  __m128i h[4][2], out[2];
  std::memcpy(h[0], &r, sizeof r), std::memcpy(h[1], &g, sizeof g), std::memcpy(h[2], &b, sizeof b);
  std::memcpy(h[3], &a, sizeof a);
  for (int k = 0; k < 2; ++k) {
    // Bytes r0-3 b0-3 g0-3 a0-3, then each pixel's four gathered by two interleaves.
    const __m128i x = _mm_packus_epi16(_mm_packs_epi32(h[0][k], h[2][k]), _mm_packs_epi32(h[1][k], h[3][k]));
    const __m128i y = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
    out[k] = _mm_unpacklo_epi16(y, _mm_srli_si128(y, 8));
  }
  U8 v;
  std::memcpy(&v, out, sizeof v);
  return v;
#else
  auto byte = [](I8 t) { return U8(t < 0 ? 0 : (t > 255 ? 255 : t)); };
  return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
#endif
}

#if defined(__x86_64__)
// As saturated_bytes in one register, for rows built for AVX2; each 128-bit lane packs its four
// pixels and one byte shuffle puts their bytes in order. Its vectors go by reference: callers
// built for another instruction set pass 256-bit vectors by value differently.
[[gnu::target("avx2")]] inline void saturated_bytes_avx2(const I8& r, const I8& g, const I8& b, const I8& a, U8& u) {
  __m256i w[4];
  std::memcpy(&w[0], &r, sizeof r), std::memcpy(&w[1], &g, sizeof g), std::memcpy(&w[2], &b, sizeof b);
  std::memcpy(&w[3], &a, sizeof a);
  const __m256i x = _mm256_packus_epi16(_mm256_packs_epi32(w[0], w[1]), _mm256_packs_epi32(w[2], w[3]));
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                         13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i v = _mm256_shuffle_epi8(x, order);
  std::memcpy(&u, &v, sizeof u);
}

// The same for sixteen pixels, each 128-bit lane as in the AVX2 form.
[[gnu::target("avx512f,avx512bw")]] inline void saturated_bytes_avx512(const I16& r, const I16& g, const I16& b,
                                                                       const I16& a, U16& u) {
  __m512i w[4];
  std::memcpy(&w[0], &r, sizeof r), std::memcpy(&w[1], &g, sizeof g), std::memcpy(&w[2], &b, sizeof b);
  std::memcpy(&w[3], &a, sizeof a);
  const __m512i x = _mm512_packus_epi16(_mm512_packs_epi32(w[0], w[1]), _mm512_packs_epi32(w[2], w[3]));
  const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  const __m512i v = _mm512_shuffle_epi8(x, order);
  std::memcpy(&u, &v, sizeof u);
}
#endif

// Rows [0, width) in whole groups of V's lanes (eight unless told) and a last group through a
// padded copy.
template <class V = U8, class Group>
inline void row_groups(const uint32_t* in, uint32_t* out, uint32_t width, Group group) {
  constexpr uint32_t n = sizeof(V) / 4;
  V v;
  uint32_t x = 0;
  for (; x + n <= width; x += n) {
    std::memcpy(&v, in + x, sizeof v);
    v = group(v, x);
    std::memcpy(out + x, &v, sizeof v);
  }
  if (x == width) return;
  uint32_t pad[n] = {};
  std::memcpy(pad, in + x, (width - x) * 4);
  std::memcpy(&v, pad, sizeof v);
  v = group(v, x);
  std::memcpy(out + x, &v, (width - x) * 4);
}

// As row_groups, the whole groups' words stored past the caches where the row is aligned for it:
// an output larger than the caches is then not read in before it is written. The fence orders the
// stores before the row is handed on.
template <class V = U8, class Group>
inline void streamed_row_groups(const uint32_t* in, uint32_t* out, uint32_t width, Group group) {
#if defined(__x86_64__)
  if (reinterpret_cast<uintptr_t>(out) % 16 != 0) return row_groups<V>(in, out, width, group);
  constexpr uint32_t n = sizeof(V) / 4;
  const uint32_t whole = width / n * n;
  for (uint32_t x = 0; x < whole; x += n) {
    V v;
    std::memcpy(&v, in + x, sizeof v);
    v = group(v, x);
    __m128i part[sizeof(V) / 16];
    std::memcpy(part, &v, sizeof v);
    for (uint32_t k = 0; k < sizeof(V) / 16; ++k) _mm_stream_si128(reinterpret_cast<__m128i*>(out + x + 4 * k), part[k]);
  }
  _mm_sfence();
  if (whole < width)
    row_groups<V>(in + whole, out + whole, width - whole, [&](V c, uint32_t x) { return group(c, whole + x); });
#else
  row_groups<V>(in, out, width, group);
#endif
}

}  // namespace qv::gpu::cpu::lanes
