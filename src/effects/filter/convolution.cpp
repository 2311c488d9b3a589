#include "effects/filter/convolution.hpp"

#include <emmintrin.h>
#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/filter/separable_planes.hpp"
#include "effects/row_loops.hpp"

namespace qv::effects {

namespace {

// One pixel as four f32 lanes (R, G, B, A): each lane's sums are the scalar sums in tap order,
// without fused multiply-adds.
__m128 load_pixel(const std::uint8_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  return _mm_cvtepi32_ps(wide);
}

// R, G, B stored as `byte_of` each (lane for lane) and the given alpha.
void store_pixel(std::uint8_t* out, __m128 v, std::uint8_t alpha) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));  // a NaN lane gives 0
  __m128i whole = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
  const __m128i words = _mm_packs_epi32(whole, whole);
  const __m128i bytes = _mm_packus_epi16(words, words);
  const std::int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 3);
  out[3] = alpha;
}

// Lanes kept in a container (the vector type's alignment attribute does not pass through templates).
struct Lanes {
  __m128 v;
};

int clamp_index(std::int64_t i, std::uint32_t n) { return int(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1)); }

// The rows a buffer of this length holds at this width.
std::uint32_t whole_rows(const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
  return width == 0 ? 0 : std::uint32_t(std::min<std::size_t>(height, pixels.size() / (std::size_t(width) * 4)));
}

// The taps of a separable pass: Gaussian taps are weighted; box taps are summed and scaled once.
struct Taps {
  const float* weights = nullptr;  // none: a box
  int radius = 0;
  float scale = 1;
};

// The sums of B neighbouring outputs at once (independent chains keep the adder busy), each in
// its own tap order; `tap(i, j)` is tap i of output j.
template <int B, class Tap>
void sum_block(const Taps& t, Tap&& tap, __m128 (&acc)[B]) {
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) acc[j] = _mm_setzero_ps();
  const int n = 2 * t.radius + 1;
  if (t.weights) {
    for (int i = 0; i < n; ++i) {
      const __m128 w = _mm_set1_ps(t.weights[i]);
#pragma GCC unroll 8
      for (int j = 0; j < B; ++j) acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(w, tap(i, j)));
    }
    return;
  }
  for (int i = 0; i < n; ++i)
#pragma GCC unroll 8
    for (int j = 0; j < B; ++j) acc[j] = _mm_add_ps(acc[j], tap(i, j));
  const __m128 scale = _mm_set1_ps(t.scale);
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) acc[j] = _mm_mul_ps(acc[j], scale);
}

constexpr int kBlock = 8;

// The AVX2 forms: the separable blurs' planes (separable_planes.hpp) and the whole-number 3x3.
#if defined(__x86_64__)
#define QV_AVX2 gnu::target("avx2")

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Whole weights whose sum is 0 or 1 (so the divisor is 1) and small enough that no sum leaves 16
// bits: every product and partial sum is then a whole number below 2^24, exact in f32, so integer
// sums give the f32 path's bytes (saturation to 0..255 is its rounding of a whole number).
bool integral_kernel(const Kernel3x3& kernel) {
  float magnitude = 0;
  for (float k : kernel) {
    if (k != std::trunc(k)) return false;
    magnitude += std::abs(k);
  }
  return magnitude * 255.0f <= 32767.0f;
}

// Pixels 1 .. n of a row whose three lines are `line` (no clamping: each has a pixel either side),
// four pixels a register in 16-bit lanes, alpha from the middle line; returns how many were done.
[[QV_AVX2]] std::uint32_t convolve_3x3_whole_row(const Kernel3x3& kernel, const std::uint8_t* const line[3],
                                                 std::uint8_t* dst, std::uint32_t n) {
  const __m128i alpha = _mm_set1_epi32(std::int32_t(0xFF000000u));
  std::uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < 9; ++k) {
      if (kernel[std::size_t(k)] == 0) continue;
      const std::uint8_t* at = line[k / 3] + std::size_t(x + std::uint32_t(k % 3)) * 4;
      const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      acc = _mm256_add_epi16(acc, _mm256_mullo_epi16(v, _mm256_set1_epi16(std::int16_t(kernel[std::size_t(k)]))));
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(acc, acc), 0x08);
    const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line[1] + std::size_t(x + 1) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t(x) * 4),
                     _mm_blendv_epi8(_mm256_castsi256_si128(packed), own, alpha));
  }
  return x;
}
#endif

// One output row: blocks of kBlock pixels, then the rest one at a time; alpha from `own`.
template <class Tap>
void store_row(const Taps& taps, std::uint32_t width, const std::uint8_t* own, std::uint8_t* dst, Tap&& tap) {
  std::uint32_t x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    __m128 acc[kBlock];
    sum_block<kBlock>(
        taps, [&](int i, int j) { return tap(i, x + std::uint32_t(j)); }, acc);
#pragma GCC unroll 8
    for (int j = 0; j < kBlock; ++j) store_pixel(dst + (x + j) * 4, acc[j], own[(x + j) * 4 + 3]);
  }
  for (; x < width; ++x) {
    __m128 acc[1];
    sum_block<1>(
        taps, [&](int i, int) { return tap(i, x); }, acc);
    store_pixel(dst + x * 4, acc[0], own[x * 4 + 3]);
  }
}

// Row `y` of the horizontal pass: the row widened into lanes with `radius` clamped pixels at each
// end (`line` holds width + 2 x radius lanes), its sums stored as bytes.
void horizontal_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, const Taps& taps,
                    std::vector<Lanes>& line) {
  for (std::size_t k = 0; k < line.size(); ++k)
    line[k].v = load_pixel(src + std::size_t(clamp_index(std::int64_t(k) - taps.radius, width)) * 4);
  store_row(taps, width, src, dst, [&](int i, std::uint32_t x) { return line[x + std::uint32_t(i)].v; });
}

// Tap i of an output row is the pixel of `tap_rows[i]` in its column.
void vertical_row(const std::vector<const std::uint8_t*>& tap_rows, const std::uint8_t* own, std::uint8_t* dst,
                  std::uint32_t width, const Taps& taps) {
  store_row(taps, width, own, dst,
            [&](int i, std::uint32_t x) { return load_pixel(tap_rows[std::size_t(i)] + x * 4); });
}

// The planes' form where the CPU has it. Otherwise bands of rows; each band runs the horizontal
// pass over its rows and the 2 x radius around them into its own buffer, then the vertical pass
// from there, so no image-sized intermediate exists. Large radii take whole passes instead: a band
// would hold more rows than it writes.
constexpr std::uint32_t kBandRows = 64;

Bytes separable(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Taps& taps) {
  const std::uint32_t rows = whole_rows(pixels, width, height);
  const std::size_t stride = std::size_t(width) * 4;
  const int n = 2 * taps.radius + 1;
  Bytes out(pixels.size(), 0);
  if (separable_planes_rgba(pixels, width, rows, taps.weights, taps.radius, taps.scale, out)) return out;
  if (std::uint32_t(taps.radius) <= kBandRows) {
    tbb::parallel_for(
        tbb::blocked_range<std::uint32_t>(0, rows, kBandRows),
        [&](const tbb::blocked_range<std::uint32_t>& band) {
          const std::int64_t first = std::int64_t(band.begin()) - taps.radius;
          const std::size_t count = band.size() + 2 * std::size_t(taps.radius);
          Bytes across(count * stride);
          std::vector<Lanes> line(std::size_t(width) + 2 * std::size_t(taps.radius));
          for (std::size_t k = 0; k < count; ++k)
            horizontal_row(pixels.data() + std::size_t(clamp_index(first + std::int64_t(k), rows)) * stride,
                           across.data() + k * stride, width, taps, line);
          std::vector<const std::uint8_t*> tap_rows(static_cast<std::size_t>(n));
          for (std::uint32_t y = band.begin(); y < band.end(); ++y) {
            const std::size_t at = y - band.begin();
            for (int i = 0; i < n; ++i) tap_rows[std::size_t(i)] = across.data() + (at + std::size_t(i)) * stride;
            vertical_row(tap_rows, across.data() + (at + std::size_t(taps.radius)) * stride,
                         out.data() + std::size_t(y) * stride, width, taps);
          }
        },
        tbb::simple_partitioner());
    return out;
  }
  Bytes across(pixels.size(), 0);
  for_row_bands(rows, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<Lanes> line(std::size_t(width) + 2 * std::size_t(taps.radius));
    for (std::uint32_t y = y0; y < y1; ++y)
      horizontal_row(pixels.data() + y * stride, across.data() + y * stride, width, taps, line);
  });
  for_row_bands(rows, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<const std::uint8_t*> tap_rows(static_cast<std::size_t>(n));
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (int i = 0; i < n; ++i)
        tap_rows[std::size_t(i)] =
            across.data() + std::size_t(clamp_index(std::int64_t(y) - taps.radius + i, rows)) * stride;
      vertical_row(tap_rows, across.data() + y * stride, out.data() + y * stride, width, taps);
    }
  });
  return out;
}

std::int32_t limited_radius(std::int32_t radius) { return std::min(radius, kMaxConvolutionRadius); }

template <class Pixel>
Bytes per_pixel(const Bytes& pixels, Pixel&& pixel) {
  Bytes out = pixels;
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) pixel(out.data() + i);
  return out;
}

}  // namespace

std::vector<float> gaussian_kernel_weights(std::int32_t radius) {
  radius = limited_radius(radius);
  if (radius < 1) return {1.0f};
  const float sigma = std::max(float(radius) / 3.0f, 0.5f);
  const float d = 2.0f * sigma * sigma;
  std::vector<float> w(std::size_t(radius) * 2 + 1);
  float sum = 0;
  for (std::int32_t i = 0; i <= 2 * radius; ++i) {
    const float t = float(i - radius);
    w[std::size_t(i)] = std::exp(-(t * t) / d);
    sum += w[std::size_t(i)];
  }
  if (sum > 0)
    for (float& v : w) v /= sum;
  return w;
}

Bytes gaussian_blur_rgba_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius) {
  if (pixels.empty() || width == 0 || height == 0) return {};
  radius = limited_radius(radius);
  if (radius < 1) return pixels;
  const std::vector<float> weights = gaussian_kernel_weights(radius);
  return separable(pixels, width, height, Taps{weights.data(), radius});
}

Bytes box_blur_rgba_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius) {
  if (pixels.empty() || width == 0 || height == 0) return {};
  radius = std::max(limited_radius(radius), 0);
  return separable(pixels, width, height, Taps{nullptr, radius, 1.0f / float(2 * radius + 1)});
}

Bytes convolve_3x3_rgba(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Kernel3x3& kernel) {
  if (pixels.empty() || width == 0 || height == 0) return {};
  float sum = 0;
  for (float k : kernel) sum += k;
  const float divisor_value = std::abs(sum) < 1.1920929e-7f ? 1.0f : sum;
  const __m128 divisor = _mm_set1_ps(divisor_value);
  const std::uint32_t rows = whole_rows(pixels, width, height);
#if defined(__x86_64__)
  const bool whole = cpu_has_avx2() && divisor_value == 1.0f && integral_kernel(kernel);
#endif
  Bytes out(pixels.size(), 0);
  for_row_bands(rows, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* line[3];
      for (int j = 0; j < 3; ++j)
        line[j] = pixels.data() + std::size_t(clamp_index(std::int64_t(y) + j - 1, rows)) * width * 4;
      std::uint8_t* dst = out.data() + std::size_t(y) * width * 4;
      const auto pixel = [&](std::uint32_t x) {
        const std::size_t column[3] = {std::size_t(clamp_index(std::int64_t(x) - 1, width)) * 4, std::size_t(x) * 4,
                                       std::size_t(clamp_index(std::int64_t(x) + 1, width)) * 4};
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < 9; ++k)
          acc =
              _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(kernel[std::size_t(k)]), load_pixel(line[k / 3] + column[k % 3])));
        store_pixel(dst + std::size_t(x) * 4, _mm_div_ps(acc, divisor), line[1][std::size_t(x) * 4 + 3]);
      };
      std::uint32_t x = 0;
#if defined(__x86_64__)
      if (whole && width > 2) {
        pixel(0);
        x = 1 + convolve_3x3_whole_row(kernel, line, dst + 4, width - 2);
      }
#endif
      for (; x < width; ++x) pixel(x);
    }
  });
  return out;
}

Bytes unsharp_mask_pixels(const Bytes& source, const Bytes& blurred, std::uint32_t width, float threshold,
                          float amount) {
  Bytes out(source.size(), 0);
  const std::uint32_t rows = width == 0 ? 0 : std::uint32_t(source.size() / (std::size_t(width) * 4));
  for_row_bands(rows, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t(y0) * width * 4; i < std::size_t(y1) * width * 4; i += 4) {
      float d[3], most = 0;
      for (int c = 0; c < 3; ++c) {
        d[c] = float(source[i + c]) - float(blurred[i + c]);
        most = std::max(most, std::abs(d[c]));
      }
      for (int c = 0; c < 3; ++c)
        out[i + c] = most < threshold ? source[i + c] : byte_of(float(source[i + c]) + d[c] * amount);
      out[i + 3] = source[i + 3];
    }
  });
  return out;
}

Bytes unsharp_mask_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::int32_t radius,
                       std::uint8_t threshold, float amount) {
  if (pixels.empty() || width == 0 || height == 0) return {};
  if (std::abs(amount) < 1.1920929e-7f || radius <= 0) return pixels;
  const Bytes blurred = gaussian_blur_rgba_cpu(pixels, width, height, radius);
  return unsharp_mask_pixels(pixels, blurred, width, float(threshold), amount);
}

Bytes threshold_rgba(const Bytes& pixels, std::uint32_t threshold) {
  const float t = float(threshold);
  return per_pixel(pixels, [t](std::uint8_t* p) {
    // The blue weight is 0.072, as the kernel on the GPU has it.
    const float lum = 0.2126f * float(p[0]) + 0.7152f * float(p[1]) + 0.072f * float(p[2]);
    p[0] = p[1] = p[2] = lum >= t ? 255 : 0;
  });
}

Bytes posterize_rgba(const Bytes& pixels, std::uint8_t levels) {
  if (levels <= 1) return pixels;
  const unsigned step = 255u / levels;
  return per_pixel(pixels, [step](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] / step * step);
  });
}

Bytes invert_rgba(const Bytes& pixels) {
  return per_pixel(pixels, [](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(255 - p[c]);
  });
}

Bytes solarize_rgba(const Bytes& pixels) {
  return per_pixel(pixels, [](std::uint8_t* p) {
    if (p[0] < 200) p[0] = std::uint8_t(200 - p[0]);
  });
}

}  // namespace qv::effects
