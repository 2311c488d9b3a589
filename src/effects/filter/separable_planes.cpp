#include "effects/filter/separable_planes.hpp"

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv::effects {

#if defined(__x86_64__)
namespace {

#define QV_AVX2 gnu::target("avx2")

// A tile is a band of rows and a strip of columns; its horizontal rows overlap the neighbouring
// tiles' by r on each side, so bands are at least 16 r rows high and strips 512 columns wide.
constexpr std::uint32_t kStripColumns = 512;
constexpr std::uint32_t kMinBandRows = 64;
constexpr int kBlocks = 8;  // registers summed at once: independent chains keep the adders busy

struct PlanePass {
  const float* weights;  // none: a box
  int taps;
  float scale;
};

// `byte_of` lane for lane, kept as a float: clamped to 0..255 (NaN to 0), truncated, one up when
// the rest is at least a half.
[[QV_AVX2]] inline __m256 rounded(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256 whole = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, whole), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  return _mm256_add_ps(whole, _mm256_and_ps(up, _mm256_set1_ps(1.0f)));
}

// B registers' sums, each in tap order; tap i of register j is 8 floats at `at(i) + 8 j`.
template <int B, class At>
[[QV_AVX2]] inline void sums(const PlanePass& p, At&& at, __m256 (&acc)[B]) {
  for (int j = 0; j < B; ++j) acc[j] = _mm256_setzero_ps();
  if (p.weights) {
    for (int i = 0; i < p.taps; ++i) {
      const __m256 w = _mm256_set1_ps(p.weights[i]);
      const float* src = at(i);
      for (int j = 0; j < B; ++j) acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(w, _mm256_loadu_ps(src + 8 * j)));
    }
    return;
  }
  for (int i = 0; i < p.taps; ++i) {
    const float* src = at(i);
    for (int j = 0; j < B; ++j) acc[j] = _mm256_add_ps(acc[j], _mm256_loadu_ps(src + 8 * j));
  }
  const __m256 scale = _mm256_set1_ps(p.scale);
  for (int j = 0; j < B; ++j) acc[j] = _mm256_mul_ps(acc[j], scale);
}

// `count` (a multiple of 8) rounded sums of one channel into `dst`; `at(i)` is tap i of the first.
template <class At>
[[QV_AVX2]] void pass_row(const PlanePass& p, std::uint32_t count, float* dst, At&& at) {
  std::uint32_t x = 0;
  for (; x + 8 * kBlocks <= count; x += 8 * kBlocks) {
    __m256 acc[kBlocks];
    sums<kBlocks>(p, [&](int i) { return at(i) + x; }, acc);
    for (int j = 0; j < kBlocks; ++j) _mm256_storeu_ps(dst + x + 8 * j, rounded(acc[j]));
  }
  for (; x < count; x += 8) {
    __m256 acc[1];
    sums<1>(p, [&](int i) { return at(i) + x; }, acc);
    _mm256_storeu_ps(dst + x, rounded(acc[0]));
  }
}

// Pixels `first` .. `first + count` of a row (clamped to the row) as three planes of floats.
[[QV_AVX2]] void widen(const std::uint8_t* row, std::uint32_t width, std::int64_t first, std::uint32_t count,
                       float* const plane[3]) {
  const auto one = [&](std::uint32_t k) {
    const std::uint8_t* p = row + std::size_t(std::clamp<std::int64_t>(first + k, 0, width - 1)) * 4;
    for (int c = 0; c < 3; ++c) plane[c][k] = float(p[c]);
  };
  std::uint32_t k = 0;
  for (; k < count && first + k < 0; ++k) one(k);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (; k + 8 <= count && first + k + 8 <= width; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + std::size_t(first + k) * 4));
    _mm256_storeu_ps(plane[0] + k, _mm256_cvtepi32_ps(_mm256_and_si256(v, byte)));
    _mm256_storeu_ps(plane[1] + k, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte)));
    _mm256_storeu_ps(plane[2] + k, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte)));
  }
  for (; k < count; ++k) one(k);
}

// `count` pixels of three rounded planes as RGBA8, alpha from `own`.
[[QV_AVX2]] void narrow(const float* const plane[3], const std::uint8_t* own, std::uint32_t count, std::uint8_t* dst) {
  const __m256i alpha = _mm256_set1_epi32(std::int32_t(0xFF000000u));
  for (std::uint32_t k = 0; k < count; k += 8) {
    const std::uint32_t n = std::min(count - k, 8u);
    std::uint32_t words[8] = {};
    std::memcpy(words, own + std::size_t(k) * 4, std::size_t(n) * 4);
    __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)), alpha);
    for (int c = 0; c < 3; ++c)
      v = _mm256_or_si256(v, _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_loadu_ps(plane[c] + k)), 8 * c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), v);
    std::memcpy(dst + std::size_t(k) * 4, words, std::size_t(n) * 4);
  }
}

struct Image {
  const std::uint8_t* in;
  std::uint8_t* out;
  std::uint32_t width, rows;
};

// Rows [y0, y1) and columns [x0, x1) of the output. Each horizontal row (of rows y0 - r .. y1 + r,
// clamped) goes into the ring; once the 2r + 1 rows around an output row are there, the vertical
// pass reads them.
[[QV_AVX2]] void tile(const Image& im, const PlanePass& h, std::int32_t r, std::uint32_t y0, std::uint32_t y1,
                      std::uint32_t x0, std::uint32_t x1) {
  const std::uint32_t span = x1 - x0, lanes = (span + 7) / 8 * 8, wide = lanes + 2 * std::uint32_t(r);
  const std::size_t stride = std::size_t(im.width) * 4, slot = std::size_t(lanes) * 3;
  const std::uint32_t n = 2 * std::uint32_t(r) + 1;
  std::vector<float> line(std::size_t(wide) * 3), ring(slot * n), result(slot);
  float* const planes[3] = {line.data(), line.data() + wide, line.data() + 2 * std::size_t(wide)};
  const float* const sums[3] = {result.data(), result.data() + lanes, result.data() + 2 * std::size_t(lanes)};
  std::vector<const float*> taps(n);
  for (std::int64_t j = std::int64_t(y0) - r; j < std::int64_t(y1) + r; ++j) {
    const std::uint8_t* src = im.in + std::size_t(std::clamp<std::int64_t>(j, 0, im.rows - 1)) * stride;
    widen(src, im.width, std::int64_t(x0) - r, wide, planes);
    float* across = ring.data() + std::size_t((j - (std::int64_t(y0) - r)) % n) * slot;
    for (int c = 0; c < 3; ++c) pass_row(h, lanes, across + c * lanes, [&](int i) { return planes[c] + i; });
    const std::int64_t y = j - r;  // the output row whose last tap row this is
    if (y < std::int64_t(y0)) continue;
    for (std::uint32_t i = 0; i < n; ++i) taps[i] = ring.data() + std::size_t((y - y0 + i) % n) * slot;
    for (int c = 0; c < 3; ++c)
      pass_row(h, lanes, result.data() + c * lanes, [&](int i) { return taps[std::size_t(i)] + c * lanes; });
    const std::size_t at = std::size_t(y) * stride + std::size_t(x0) * 4;
    narrow(sums, im.in + at, span, im.out + at);
  }
}

}  // namespace
#endif

bool separable_planes_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t rows, const float* weights,
                           std::int32_t radius, float scale, Bytes& out) {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (!has_avx2 || radius < 0 || radius > kPlanesMaxRadius) return false;
  if (width == 0 || rows == 0) return true;
  const Image im{pixels.data(), out.data(), width, rows};
  const PlanePass pass{weights, 2 * radius + 1, scale};
  const std::uint32_t strips = (width + kStripColumns - 1) / kStripColumns;
  const std::uint32_t columns = ((width + strips - 1) / strips + 7) / 8 * 8;
  const std::uint32_t band = std::max(kMinBandRows, 16 * std::uint32_t(radius));
  const std::uint32_t bands = (rows + band - 1) / band;
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, bands * strips, 1),
      [&](const tbb::blocked_range<std::uint32_t>& tasks) {
        for (std::uint32_t t = tasks.begin(); t < tasks.end(); ++t) {
          const std::uint32_t b = t / strips, s = t % strips;
          const std::uint32_t x0 = std::min(width, s * columns), x1 = std::min(width, x0 + columns);
          if (x0 < x1) tile(im, pass, radius, b * band, std::min(rows, (b + 1) * band), x0, x1);
        }
      },
      tbb::simple_partitioner());
  return true;
#else
  (void)pixels, (void)width, (void)rows, (void)weights, (void)radius, (void)scale, (void)out;
  return false;
#endif
}

}  // namespace qv::effects
