/*
 * Converts rows of 8-bit RGBA or BGRA pixels to YUYV with integer sums, where two pixels become
 * the four bytes Y0 U Y1 V. A row goes through up to three stages: sixteen pixels at a time with
 * AVX2, eight with SSE2, then single pairs for what is left. The stages use the same taps, offsets
 * and shifts, so a pixel's result does not depend on which stage handled it. A change to the
 * arithmetic in one must be made in the others as well. Alpha is ignored.
 */
#include "output/camera_yuyv.hpp"

#include <cstddef>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "utils/float_lanes.hpp"

namespace qv {

namespace {

// BT.709 limited range in 16-bit fixed point.
constexpr int kFix = 1 << 16;
constexpr int fixed(double v) { return static_cast<int>(v * kFix + (v < 0 ? -0.5 : 0.5)); }
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
// These come to 11966, 40254 and 4064. Their sum, 56284, is 219/255 of kFix, which maps 0-255 onto
// a span of 219 steps.
constexpr int kYr = fixed(219.0 / 255.0 * kKr), kYg = fixed(219.0 / 255.0 * kKg), kYb = fixed(219.0 / 255.0 * kKb);
// B - Y reaches at most 1 - kKb and R - Y at most 1 - kKr, so dividing by twice that gives both
// chroma channels the same span of 224 steps.
constexpr double kCbScale = 224.0 / 255.0 / (2.0 * (1.0 - kKb)), kCrScale = 224.0 / 255.0 / (2.0 * (1.0 - kKr));
constexpr int kUr = fixed(-kKr * kCbScale), kUg = fixed(-kKg * kCbScale), kUb = fixed((1.0 - kKb) * kCbScale);
constexpr int kVr = fixed((1.0 - kKr) * kCrScale), kVg = fixed(-kKg * kCrScale), kVb = fixed(-kKb * kCrScale);
// Every sum below is non-negative (the chroma offset outweighs the negative taps), so shifts
// round as the divisions they stand for.
constexpr int kYOffset = kFix / 2 + 16 * kFix, kUvOffset = 257 * kFix;
// The worst case for U is a pair with full red and green and no blue: 28785 * 510 = 14,680,350,
// still below the offset of 16,842,752.
static_assert(-(kUr + kUg) * 510 < kUvOffset && -(kVg + kVb) * 510 < kUvOffset);

// Matches the saturating packs of the vector code.
std::uint8_t yuyv_clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pixels in BGRA (kRedAt 2) or RGBA (kRedAt 0).
template <int kRedAt>
void yuyv_pairs(const std::uint8_t* p, std::size_t pairs, std::uint8_t* out) {
  // Red and blue sit at 0 and 2 in either order, so one index gives the other.
  constexpr int kBlueAt = 2 - kRedAt;
  for (std::size_t i = 0; i < pairs; ++i, p += 8, out += 4) {
    int b0 = p[kBlueAt], g0 = p[1], r0 = p[kRedAt], b1 = p[4 + kBlueAt], g1 = p[5], r1 = p[4 + kRedAt];
    int r = r0 + r1, g = g0 + g1, b = b0 + b1;  // twice the pair's mean
    // White gives 56284 * 255 + 1,081,344 = 15,433,764, and the shift makes it 235. Black leaves
    // the offset alone, 16.5 in fixed point, which gives 16.
    out[0] = yuyv_clamp((kYr * r0 + kYg * g0 + kYb * b0 + kYOffset) >> 16);
    // The sums hold two pixels, so the shift is 17 rather than 16 and halves them as well. The
    // offset is then 128.5: the neutral 128 and a half for rounding. A pure red pair has r = 510,
    // which gives U = 102 and V = 240.
    out[1] = yuyv_clamp((kUr * r + kUg * g + kUb * b + kUvOffset) >> 17);
    out[2] = yuyv_clamp((kYr * r1 + kYg * g1 + kYb * b1 + kYOffset) >> 16);
    out[3] = yuyv_clamp((kVr * r + kVg * g + kVb * b + kUvOffset) >> 17);
  }
}

#ifdef __SSE2__
// The pair sums of two 32-bit lanes each: [a0+a1, a2+a3, b0+b1, b2+b3].
__m128i yuyv_fold(__m128i a, __m128i b) {
  // A multiply-add leaves each pixel in two neighbouring lanes, first and green in one, third and
  // alpha in the other. SSE2 has no horizontal integer add, so the even and the odd lanes are
  // gathered and added. The casts to float change only the type, not the bits.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// A tap vector for two pixels' 16-bit lanes in the order of kRedAt.
template <int kRedAt>
__m128i yuyv_taps(int r, int g, int b) {
  // The fourth tap is zero so that alpha adds nothing.
  const int first = kRedAt == 0 ? r : b, third = kRedAt == 0 ? b : r;
  return _mm_setr_epi16(first, g, third, 0, first, g, third, 0);
}

// Luma of two pixels as 16-bit lanes: kYg exceeds a signed 16-bit tap, so green takes
// kYg - 32768 in the multiply-add and 32768 more by a shift.
template <int kRedAt>
__m128i yuyv_luma(__m128i px) {
  // kYg is 40254, so green takes 7486 here. The other 32768 does not fit either, hence 16384 and a
  // shift left by one.
  const __m128i taps = yuyv_taps<kRedAt>(kYr, kYg - 32768, kYb);
  const __m128i green = _mm_setr_epi16(0, 16384, 0, 0, 0, 16384, 0, 0);
  return _mm_add_epi32(_mm_madd_epi16(px, taps), _mm_slli_epi32(_mm_madd_epi16(px, green), 1));
}

// Eight pixels (32 bytes) into 16 bytes of YUYV, the same sums as `yuyv_pairs`.
template <int kRedAt>
void yuyv_eight(const std::uint8_t* p, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  // Bytes are widened to 16 bits with zeros, two pixels to a register, as the multiply-add works
  // on signed 16-bit lanes.
  const __m128i p01 = _mm_unpacklo_epi8(lo, zero), p23 = _mm_unpackhi_epi8(lo, zero);
  const __m128i p45 = _mm_unpacklo_epi8(hi, zero), p67 = _mm_unpackhi_epi8(hi, zero);
  const __m128i y_offset = _mm_set1_epi32(kYOffset);
  const __m128i y03 = _mm_srai_epi32(_mm_add_epi32(yuyv_fold(yuyv_luma<kRedAt>(p01), yuyv_luma<kRedAt>(p23)), y_offset), 16);
  const __m128i y47 = _mm_srai_epi32(_mm_add_epi32(yuyv_fold(yuyv_luma<kRedAt>(p45), yuyv_luma<kRedAt>(p67)), y_offset), 16);
  const __m128i luma = _mm_packs_epi32(y03, y47);

  // Each pair's channel sums: [pair 0 | pair 1] and [pair 2 | pair 3].
  const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
  // Adding the first pixels of the pairs to the second ones gives at most 510 a channel, well
  // within 16 bits.
  const __m128i s23 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
  const __m128i u_taps = yuyv_taps<kRedAt>(kUr, kUg, kUb), v_taps = yuyv_taps<kRedAt>(kVr, kVg, kVb);
  const __m128i uv_offset = _mm_set1_epi32(kUvOffset);
  const __m128i u = _mm_srai_epi32(
      _mm_add_epi32(yuyv_fold(_mm_madd_epi16(s01, u_taps), _mm_madd_epi16(s23, u_taps)), uv_offset), 17);
  const __m128i v = _mm_srai_epi32(
      _mm_add_epi32(yuyv_fold(_mm_madd_epi16(s01, v_taps), _mm_madd_epi16(s23, v_taps)), uv_offset), 17);
  // U and V are interleaved before packing, giving U0 V0 U1 V1 and so on. Interleaving that with
  // luma below yields Y0 U0 Y1 V0, the YUYV order.
  const __m128i chroma = _mm_packs_epi32(_mm_unpacklo_epi32(u, v), _mm_unpackhi_epi32(u, v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_unpacklo_epi16(luma, chroma), _mm_unpackhi_epi16(luma, chroma)));
}
#endif

#ifdef __x86_64__
// The same steps sixteen pixels at a time where the processor has AVX2. The 256-bit forms work
// within each 128-bit half: the low halves take pixels 0-3 and 8-11, the high ones 4-7 and
// 12-15, and one permute puts the four 8-byte results in order.
template <int kRedAt>
__attribute__((target("avx2"))) inline __m256i yuyv_taps_wide(int r, int g, int b) {
  const int first = kRedAt == 0 ? r : b, third = kRedAt == 0 ? b : r;
  return _mm256_setr_epi16(first, g, third, 0, first, g, third, 0, first, g, third, 0, first, g, third, 0);
}

// Folds within each 128-bit half, so the pixels stay in the split order until the final permute.
__attribute__((target("avx2"))) inline __m256i yuyv_fold_wide(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

template <int kRedAt>
__attribute__((target("avx2"))) inline __m256i yuyv_luma_wide(__m256i px) {
  const __m256i taps = yuyv_taps_wide<kRedAt>(kYr, kYg - 32768, kYb);
  const __m256i green = _mm256_setr_epi16(0, 16384, 0, 0, 0, 16384, 0, 0, 0, 16384, 0, 0, 0, 16384, 0, 0);
  return _mm256_add_epi32(_mm256_madd_epi16(px, taps), _mm256_slli_epi32(_mm256_madd_epi16(px, green), 1));
}

// Converts as many whole groups of sixteen as fit and returns the number of pixels done, for the
// caller to go on from. It must run only on a processor with AVX2.
template <int kRedAt>
__attribute__((target("avx2"))) std::uint32_t yuyv_row_wide(const std::uint8_t* p, std::uint32_t width,
                                                            std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256(), y_offset = _mm256_set1_epi32(kYOffset),
                uv_offset = _mm256_set1_epi32(kUvOffset);
  const __m256i u_taps = yuyv_taps_wide<kRedAt>(kUr, kUg, kUb), v_taps = yuyv_taps_wide<kRedAt>(kVr, kVg, kVb);
  std::uint32_t x = 0;
  // The test comes before the load, so neither the 64-byte read nor the 32-byte write passes the
  // end of the row.
  for (; x + 16 <= width; x += 16, p += 64, out += 32) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i p01 = _mm256_unpacklo_epi8(lo, zero), p23 = _mm256_unpackhi_epi8(lo, zero);
    const __m256i p45 = _mm256_unpacklo_epi8(hi, zero), p67 = _mm256_unpackhi_epi8(hi, zero);
    const __m256i y03 = _mm256_srai_epi32(
        _mm256_add_epi32(yuyv_fold_wide(yuyv_luma_wide<kRedAt>(p01), yuyv_luma_wide<kRedAt>(p23)), y_offset), 16);
    const __m256i y47 = _mm256_srai_epi32(
        _mm256_add_epi32(yuyv_fold_wide(yuyv_luma_wide<kRedAt>(p45), yuyv_luma_wide<kRedAt>(p67)), y_offset), 16);
    const __m256i luma = _mm256_packs_epi32(y03, y47);
    const __m256i s01 = _mm256_add_epi16(_mm256_unpacklo_epi64(p01, p23), _mm256_unpackhi_epi64(p01, p23));
    const __m256i s23 = _mm256_add_epi16(_mm256_unpacklo_epi64(p45, p67), _mm256_unpackhi_epi64(p45, p67));
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(yuyv_fold_wide(_mm256_madd_epi16(s01, u_taps), _mm256_madd_epi16(s23, u_taps)), uv_offset),
        17);
    const __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(yuyv_fold_wide(_mm256_madd_epi16(s01, v_taps), _mm256_madd_epi16(s23, v_taps)), uv_offset),
        17);
    const __m256i chroma = _mm256_packs_epi32(_mm256_unpacklo_epi32(u, v), _mm256_unpackhi_epi32(u, v));
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_unpacklo_epi16(luma, chroma), _mm256_unpackhi_epi16(luma, chroma));
    // Takes the 8-byte parts in the order 0, 2, 1, 3: pixels 0-3, 4-7, 8-11, 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}

#endif

// `x` counts the pixels done and carries over from stage to stage. A width of 30 takes 16 with
// AVX2, 8 with SSE2 and the last 6 as three pairs; without AVX2 it is 24 with SSE2 and the same
// three pairs.
template <int kRedAt>
void yuyv_row(const std::uint8_t* px, std::uint32_t width, std::uint8_t* yuyv) {
  std::uint32_t x = 0;
#ifdef __x86_64__
  // Only the wide functions are built for AVX2, so the rest of the program still runs on
  // processors without it.
  if (lanes::has_avx2()) x = yuyv_row_wide<kRedAt>(px, width, yuyv);
#endif
#ifdef __SSE2__
  for (; x + 8 <= width; x += 8) yuyv_eight<kRedAt>(px + std::size_t{x} * 4, yuyv + std::size_t{x} * 2);
#endif
  // Input offsets are 4 bytes a pixel and output offsets 2. The division drops an odd last pixel,
  // and its output bytes are left unwritten.
  yuyv_pairs<kRedAt>(px + std::size_t{x} * 4, (width - x) / 2, yuyv + std::size_t{x} * 2);
}

}  // namespace

void bgra_row_to_yuyv(const std::uint8_t* bgra, std::uint32_t width, std::uint8_t* yuyv) {
  yuyv_row<2>(bgra, width, yuyv);
}

void rgba_row_to_yuyv(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* yuyv) {
  yuyv_row<0>(rgba, width, yuyv);
}

// Rows are packed without padding, and the spans' sizes are not checked: they must hold width *
// height * 4 and width * height * 2 bytes.
void bgra_to_yuyv(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> yuyv) {
  for (std::uint32_t y = 0; y < height; ++y)
    bgra_row_to_yuyv(bgra.data() + std::size_t{y} * width * 4, width, yuyv.data() + std::size_t{y} * width * 2);
}

}  // namespace qv
