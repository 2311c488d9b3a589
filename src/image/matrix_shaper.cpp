/*
 * Converts RGBA8 pixels between two sets of primaries that share the sRGB curve and the D65 white.
 * The constructor does the floating-point work once and leaves a fixed-point matrix and lookup
 * tables. For each pixel, apply then looks up linear light, multiplies by the matrix, clamps, and
 * looks up the encoded byte, while alpha passes through. The vector paths use the same tables and
 * integer arithmetic as apply_plain and hand it their leftover pixels, so the level changes the
 * speed and not the bytes.
 */
#include "image/matrix_shaper.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/float_lanes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::image {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// Adjugate divided by determinant. The input must not be singular, since the determinant is not
// tested for zero.
Matrix inverse(const Matrix& a) {
  Matrix adj;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Wrapping the indices round modulo 3 gives each cofactor its sign without a separate
      // factor, and taking rows from c and columns from r does the transpose.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      adj[std::size_t(r)][std::size_t(c)] = a[std::size_t(r1)][std::size_t(c1)] * a[std::size_t(r2)][std::size_t(c2)] -
                                            a[std::size_t(r1)][std::size_t(c2)] * a[std::size_t(r2)][std::size_t(c1)];
    }
  const double det = a[0][0] * adj[0][0] + a[0][1] * adj[1][0] + a[0][2] * adj[2][0];
  for (auto& row : adj)
    for (double& v : row) v /= det;
  return adj;
}

Matrix product(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

// Linear RGB to XYZ: the primaries' columns scaled so that full RGB is the D65 white. Both
// spaces share the white, so no adaptation enters the matrix between them.
Matrix rgb_to_xyz(const Primaries& p) {
  Matrix m;
  for (std::size_t c = 0; c < 3; ++c) {
    // A chromaticity (x, y) at luminance 1 has X = x / y and Z = (1 - x - y) / y.
    m[0][c] = p.x[c] / p.y[c];
    m[1][c] = 1;
    m[2][c] = (1 - p.x[c] - p.y[c]) / p.y[c];
  }
  const double white[3] = {kD65x / kD65y, 1, (1 - kD65x - kD65y) / kD65y};
  const Matrix inv = inverse(m);
  for (std::size_t c = 0; c < 3; ++c) {
    // Solves m * scale = white: row c of the inverse times the white gives the amount of primary c
    // needed for full RGB to reach it.
    const double scale = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
    for (auto& row : m) row[c] *= scale;
  }
  return m;
}

// The sRGB curve on 0 to 1, linear near black. Byte 128 is 0.502 and decodes to about 0.2159,
// stored in fixed point as 3537.
double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double srgb_encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

using Tables = MatrixShaper8::Tables;
constexpr std::int32_t kOne = MatrixShaper8::kOne;
constexpr int kShift = 14;
// Ties the shift to the scale: 1.0 is 16384, and a shift that did not match would scale each
// result wrongly.
static_assert(kOne == 1 << kShift);

void apply_plain(const Tables& t, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    const std::int32_t r = t.linear[in[0]], g = t.linear[in[1]], b = t.linear[in[2]];
    // All four input bytes are read before the first write, so `in` and `out` may be the same
    // buffer.
    const std::uint8_t alpha = in[3];
    for (std::size_t k = 0; k < 3; ++k) {
      // Matrix and light each carry a factor of 16384, so one shift brings the product back to a
      // single factor, and adding half first rounds to nearest. Running sums must stay within 32
      // bits, which means below 8.0 in real terms.
      const std::int32_t l =
          (t.matrix[3 * k] * r + t.matrix[3 * k + 1] * g + t.matrix[3 * k + 2] * b + kOne / 2) >> kShift;
      // A colour outside the target's range gives values below 0 or above 1.0; clamping them also
      // keeps the table index in bounds.
      out[k] = t.encoded[std::size_t(std::clamp(l, 0, kOne))];
    }
    out[3] = alpha;
  }
}

#if defined(__x86_64__)
template <int N>
using Words = typename lanes::LaneTypes<N>::I;

// The lookups: the three channels' linear light, then one byte a lane from the encoding table
// (which a lane reads four bytes of). Vectors by reference, as clang wants across targets.
[[gnu::target("avx2")]] void linearise(Words<8> (&linear)[3], const Words<8>& px, const Tables& t) {
  for (int c = 0; c < 3; ++c) {
    // The mask clears the bits of the neighbouring channels that the shift leaves above the wanted
    // byte.
    const Words<8> at = px >> (8 * c) & 0xff;
    linear[c] = Words<8>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(t.linear.data()), __m256i(at), 4));
  }
}
[[gnu::target("avx2")]] void gather_bytes(Words<8>& out, const std::uint8_t* table, const Words<8>& at) {
  // The index counts bytes, and the mask keeps the lowest of the four loaded. At index kOne the
  // load reaches kOne + 3, so the table has to extend that far.
  out = Words<8>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), __m256i(at), 1)) & 0xff;
}

#define QV_AVX512 gnu::target("avx512f,avx512bw,avx512vbmi")
// Every byte of `v` looked up in a 256-byte table held in four registers: the low seven bits
// index two of them, the top bit picks which pair.
[[QV_AVX512]] void lookup_bytes(__m512i& out, const __m512i& v, const std::uint8_t* table) {
  // These are aligned loads, so each 256-byte table must start on a 64-byte boundary.
  const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), v, _mm512_load_si512(table + 64));
  const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), v, _mm512_load_si512(table + 192));
  // Byte 200 has its top bit set and low bits 72, so it takes entry 72 of the upper half, which is
  // 128 + 72 = 200.
  out = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}
// Without gathers: the low and high bytes of every byte's linear light at once, then the
// channels' words put together from them.
[[QV_AVX512]] void linearise(Words<16> (&linear)[3], const Words<16>& px, const Tables& t) {
  __m512i low, high;
  lookup_bytes(low, __m512i(px), t.linear_low.data());
  lookup_bytes(high, __m512i(px), t.linear_high.data());
  // Two bytes are enough, as linear light is at most 16384. For byte 128 the halves are 0xD1 and
  // 0x0D, giving 0x0DD1 = 3537.
  for (int c = 0; c < 3; ++c) linear[c] = (Words<16>(low) >> (8 * c) & 0xff) | (Words<16>(high) >> (8 * c) & 0xff) << 8;
}
[[QV_AVX512]] void gather_bytes(Words<16>& out, const std::uint8_t* table, const Words<16>& at) {
  out = Words<16>(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, __m512i(at), table, 1)) & 0xff;
}

// The plain code's arithmetic, N pixels a step (red in each word's low byte).
template <int N>
void apply_lanes(const Tables& t, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  using W = Words<N>;
  const W zero{}, one = zero + kOne;
  std::size_t i = 0;
  for (; i + N <= pixels; i += N) {
    W px;
    std::memcpy(&px, in + 4 * i, sizeof px);
    W linear[3];
    linearise(linear, px, t);
    // Starts with alpha in the top byte and the colour bytes zero, ready for the three channels to
    // be ORed in.
    W result = px & std::int32_t(0xff000000u);
    for (std::size_t k = 0; k < 3; ++k) {
      W l = (linear[0] * t.matrix[3 * k] + linear[1] * t.matrix[3 * k + 1] + linear[2] * t.matrix[3 * k + 2] +
             kOne / 2) >>
            kShift;
      // A vector comparison gives all ones in lanes where it holds, so this zeroes negative lanes.
      // The next two lines replace lanes above 1.0 with kOne, which together equals the clamp of
      // apply_plain.
      l &= l > zero;
      const W over = l > one;
      l = (l & ~over) | (one & over);
      W encoded;
      gather_bytes(encoded, t.encoded.data(), l);
      result |= encoded << int(8 * k);
    }
    std::memcpy(out + 4 * i, &result, sizeof result);
  }
  // Finishes the fewer than N pixels left over: 19 pixels at N = 8 take two steps and leave 3.
  apply_plain(t, in + 4 * i, out + 4 * i, pixels - i);
}

// flatten inlines apply_lanes and its lookups here, so that they are compiled for this function's
// target; the template names none itself.
[[gnu::target("avx2"), gnu::flatten]] void apply_avx2(const Tables& t, const std::uint8_t* in, std::uint8_t* out,
                                                      std::size_t pixels) {
  apply_lanes<8>(t, in, out, pixels);
}
[[QV_AVX512, gnu::flatten]] void apply_avx512(const Tables& t, const std::uint8_t* in, std::uint8_t* out,
                                              std::size_t pixels) {
  apply_lanes<16>(t, in, out, pixels);
}
#endif

}  // namespace

SimdLevel best_simd_level() {
#if defined(__x86_64__)
  // Queried once and kept. All three AVX-512 features are required, because the byte lookups need
  // more than the foundation set.
  static const SimdLevel best =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
          ? SimdLevel::Avx512
      : lanes::has_avx2() ? SimdLevel::Avx2
                          : SimdLevel::Plain;
  return best;
#else
  return SimdLevel::Plain;
#endif
}

MatrixShaper8::MatrixShaper8(const Primaries& from, const Primaries& to) {
  // Reads right to left: source RGB to XYZ, then XYZ to target RGB.
  const Matrix m = product(inverse(rgb_to_xyz(to)), rgb_to_xyz(from));
  for (std::size_t k = 0; k < 9; ++k) tables_.matrix[k] = std::int32_t(std::lround(m[k / 3][k % 3] * kOne));
  for (std::size_t i = 0; i < 256; ++i) {
    tables_.linear[i] = std::int32_t(std::lround(srgb_decode(double(i) / 255) * kOne));
    tables_.linear_low[i] = std::uint8_t(tables_.linear[i]);
    tables_.linear_high[i] = std::uint8_t(tables_.linear[i] >> 8);
  }
  // The loop fills indices 0 to kOne inclusive, since the clamp lets kOne through. Zeroing first
  // gives any entries after that, which a four-byte load may touch, a defined value.
  tables_.encoded.fill(0);
  for (std::size_t i = 0; i <= std::size_t(kOne); ++i)
    tables_.encoded[i] = std::uint8_t(std::lround(srgb_encode(double(i) / kOne) * 255));
}

void MatrixShaper8::apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, SimdLevel level) const {
  // Lowers a request to what the processor can run. This relies on SimdLevel being ordered from
  // plain to widest.
  level = std::min(level, best_simd_level());
#if defined(__x86_64__)
  if (level == SimdLevel::Avx512) return apply_avx512(tables_, in, out, pixels);
  if (level == SimdLevel::Avx2) return apply_avx2(tables_, in, out, pixels);
#endif
  apply_plain(tables_, in, out, pixels);
}

}  // namespace qv::image
