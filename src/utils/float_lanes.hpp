// N pixels' values of one channel, one float each, for pixel code written once as a template
// over `float` and `Lanes<N>`. Every operation is the lane-wise IEEE one of the scalar code (no
// fused multiply-add: the tree builds with -ffp-contract=off), so a lane computes exactly what a
// float would; branches become `pick`, both sides computed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv::lanes {

template <int N>
struct LaneTypes;
template <>
struct LaneTypes<4> {
  using F = float __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
  using F = float __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
};

template <>
struct LaneTypes<16> {
  using F = float __attribute__((vector_size(64)));
  using I = std::int32_t __attribute__((vector_size(64)));
};

template <int N>
struct LaneMask {
  typename LaneTypes<N>::I m;
  friend LaneMask operator&&(LaneMask a, LaneMask b) { return {a.m & b.m}; }
};

template <int N>
struct Lanes {
  using F = typename LaneTypes<N>::F;
  using I = typename LaneTypes<N>::I;
  static constexpr int width = N;
  F v;

  Lanes() : v{} {}
  Lanes(F x) : v(x) {}
  Lanes(float x) : v(F{} + x) {}
  friend Lanes operator+(Lanes a, Lanes b) { return a.v + b.v; }
  friend Lanes operator-(Lanes a, Lanes b) { return a.v - b.v; }
  friend Lanes operator*(Lanes a, Lanes b) { return a.v * b.v; }
  friend Lanes operator/(Lanes a, Lanes b) { return a.v / b.v; }
  friend LaneMask<N> operator<(Lanes a, Lanes b) { return {a.v < b.v}; }
  friend LaneMask<N> operator<=(Lanes a, Lanes b) { return {a.v <= b.v}; }
  friend LaneMask<N> operator>(Lanes a, Lanes b) { return {a.v > b.v}; }
  friend LaneMask<N> operator>=(Lanes a, Lanes b) { return {a.v >= b.v}; }
  friend LaneMask<N> operator==(Lanes a, Lanes b) { return {a.v == b.v}; }
};

// A lane keeps `a` where its test holds, else `b`.
inline float pick(bool m, float a, float b) { return m ? a : b; }
template <int N>
Lanes<N> pick(LaneMask<N> m, Lanes<N> a, Lanes<N> b) {
  using L = Lanes<N>;
  return typename L::F((m.m & typename L::I(a.v)) | (~m.m & typename L::I(b.v)));
}
// The same test, but one GCC 12 cannot fold into the choices around it: where it does, in 512
// bits, it can end up with a scalar compare per lane, several times the code. Values untouched.
inline bool opaque(bool m) { return m; }
template <int N>
LaneMask<N> opaque(LaneMask<N> m) {
#if !defined(__clang__)  // clang neither folds it so nor takes a 512-bit register operand here
  if constexpr (N == 16) asm("" : "+v"(m.m));
#endif
  return m;
}
// As std::min, std::max and std::clamp choose, operand for operand.
template <class T>
T min_of(T a, T b) {
  return pick(b < a, b, a);
}
template <class T>
T max_of(T a, T b) {
  return pick(a < b, b, a);
}
template <class T>
T clamp_of(T v, T lo, T hi) {
  return pick(v < lo, lo, pick(hi < v, hi, v));
}
inline float abs_of(float v) { return std::abs(v); }
template <int N>
Lanes<N> abs_of(Lanes<N> v) {
  return typename Lanes<N>::F(typename Lanes<N>::I(v.v) & 0x7fffffff);
}
inline float sqrt_of(float v) { return std::sqrt(v); }
template <int N>
Lanes<N> sqrt_of(Lanes<N> v) {
  for (int i = 0; i < N; ++i) v.v[i] = __builtin_sqrtf(v.v[i]);
  return v;
}
// std::round of a value in [0, 255] (or NaN): the whole part, plus one from a half up.
inline float round_of(float v) { return std::round(v); }
template <int N>
Lanes<N> round_of(Lanes<N> v) {
  using L = Lanes<N>;
  const L whole = __builtin_convertvector(__builtin_convertvector(v.v, typename L::I), typename L::F);
  return pick(L(0.5f) <= v - whole, whole + 1, whole);
}
// A byte value over 255, exactly as the division rounds it: the first product is exact (9
// significant bits times 8) and the second too small to move the sum off the division's rounding,
// which holds for all 256 values (the whole-image blend test sweeps them). Three operations where
// a division would cost as many as twenty.
inline float unit_of(float byte) { return byte / 255.0f; }
template <int N>
Lanes<N> unit_of(Lanes<N> byte) {
  return byte * Lanes<N>(0x1.01p-8f) + byte * Lanes<N>(0x1.010102p-24f);
}

// N straight RGBA8 pixels (red in the low byte) as one lane set a channel, and back; each
// channel's value must already be a whole number 0..255.
template <int N>
void load_rgba(const std::uint8_t* px, Lanes<N> (&c)[4]) {
  static_assert(std::endian::native == std::endian::little);
  using L = Lanes<N>;
  typename L::I w;
  std::memcpy(&w, px, sizeof w);
  for (int k = 0; k < 4; ++k) c[k] = __builtin_convertvector(w >> (8 * k) & 0xff, typename L::F);
}
template <int N>
void store_rgba(std::uint8_t* px, const Lanes<N> (&c)[4]) {
  using L = Lanes<N>;
  typename L::I w = typename L::I{};
  for (int k = 0; k < 4; ++k) w |= __builtin_convertvector(c[k].v, typename L::I) << (8 * k);
  std::memcpy(px, &w, sizeof w);
}

// a b + c rounded once, lane by lane (code that calls it is built for FMA and chosen at run time).
template <int N>
Lanes<N> fma_of(Lanes<N> a, Lanes<N> b, Lanes<N> c) {
  for (int i = 0; i < N; ++i) a.v[i] = __builtin_fmaf(a.v[i], b.v[i], c.v[i]);
  return a;
}
// a / b as the product with b's reciprocal `inv` corrected once by the product's exact remainder
// (Markstein): the division's own rounding only for the divisors and dividends a caller has
// proved it for (every one it meets), without the division's long wait. A remainder that is no
// number (a product not finite) leaves the product, which is then the quotient.
template <int N>
Lanes<N> quotient_of(Lanes<N> a, Lanes<N> b, Lanes<N> inv) {
  const Lanes<N> q = a * inv, rem = fma_of(Lanes<N>(-q.v), b, a);
  return pick(rem == rem, fma_of(rem, inv, q), q);
}

inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
inline bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}
inline bool has_fma() {
  static const bool yes = __builtin_cpu_supports("fma");
  return yes;
}

}  // namespace qv::lanes
