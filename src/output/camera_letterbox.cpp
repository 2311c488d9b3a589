#include "output/camera_letterbox.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "output/camera_sink.hpp"
#include "output/camera_yuyv.hpp"
#include "utils/float_lanes.hpp"

namespace qv {

namespace {

// Tap weights in 1/4096: small enough that every sum stays in 32 bits, fine enough that the
// result keeps within one level of exact arithmetic.
constexpr int kLetterboxFracBits = 12;
constexpr std::uint32_t kLetterboxOne = 1u << kLetterboxFracBits;

struct LetterboxTap {
  std::uint32_t a, b;  // source offsets of the two neighbours (pixels across, rows down)
  std::uint32_t wb;    // weight of b; a gets kLetterboxOne - wb
};

std::vector<LetterboxTap> letterbox_taps(std::uint32_t from, std::uint32_t to, double offset, double scale,
                                         std::uint32_t size) {
  std::vector<LetterboxTap> v;
  v.reserve(to - from);
  for (std::uint32_t d = from; d < to; ++d) {
    double src = std::clamp((d + 0.5 - offset) / scale - 0.5, 0.0, size - 1.0);
    auto a = static_cast<std::uint32_t>(src);
    auto wb = static_cast<std::uint32_t>(std::lround((src - a) * kLetterboxOne));
    v.push_back({a, std::min(a + 1, size - 1), wb});
  }
  return v;
}

// Opaque black over the whole picture except the box [x0, x1) x [y0, y1), which the caller fills.
void letterbox_bars(std::uint8_t* out, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  static const std::vector<std::uint8_t> black_row = [] {
    std::vector<std::uint8_t> row(std::size_t{kCameraWidth} * 4, 0);
    for (std::size_t i = 3; i < row.size(); i += 4) row[i] = 255;
    return row;
  }();
  const std::size_t stride = std::size_t{kCameraWidth} * 4;
  for (std::uint32_t y = 0; y < kCameraHeight; ++y) {
    std::uint8_t* row = out + y * stride;
    if (y < y0 || y >= y1) {
      std::memcpy(row, black_row.data(), stride);
      continue;
    }
    std::memcpy(row, black_row.data(), std::size_t{x0} * 4);
    std::memcpy(row + std::size_t{x1} * 4, black_row.data(), std::size_t{kCameraWidth - x1} * 4);
  }
}

// Same size and whole-pixel offsets: no resampling, only the channel swap and premultiplying.
__attribute__((target_clones("avx2", "default"))) void letterbox_copy(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
                    std::uint8_t* out) {
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* __restrict p = src + std::size_t{y} * w * 4;
    std::uint8_t* __restrict q = out + (std::size_t{y0 + y} * kCameraWidth + x0) * 4;
    // round(c·a/255) exactly, without a branch, so the loop vectorizes.
    for (std::uint32_t x = 0; x < w; ++x, p += 4, q += 4) {
      const std::uint32_t a = p[3];
      for (int ch = 0; ch < 3; ++ch) {
        std::uint32_t t = p[2 - ch] * a + 128;
        q[ch] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
      }
      q[3] = 255;
    }
  }
}

// One source row as BGRA levels in 1/256, premultiplied so that transparency blends to black:
// c·a·257/256 is c·a/255 in 1/256 to within one part in 65,000.
__attribute__((target_clones("avx2", "default"))) void letterbox_premultiply(const std::uint8_t* __restrict line, std::uint32_t width, std::uint32_t* __restrict pre) {
  for (std::uint32_t x = 0; x < width; ++x, line += 4, pre += 4) {
    std::uint32_t alpha = line[3] * 257u;
    pre[0] = (line[2] * alpha + 128) >> 8;
    pre[1] = (line[1] * alpha + 128) >> 8;
    pre[2] = (line[0] * alpha + 128) >> 8;
    pre[3] = 255u << 8;
  }
}

// Exactly half the size at whole-pixel offsets (a UHD frame): every output pixel is the box of
// the 2x2 source pixels under it, which is what the bilinear taps give at this scale, with the
// same premultiplying and rounding steps as the other paths. `top` and `bottom` are two source
// rows of `w` pixels; `out` gets w / 2 opaque pixels, in BGRA or (for the YUYV path, which
// reads either order) left in the source's RGBA order.
#ifdef __SSE2__
// Two pixels as 16-bit lanes, premultiplied into levels in 1/256: c·a + (c·a + 128) / 256 is
// (c·a·257 + 128) >> 8 exactly, and stays within 16 bits. The alpha lane is left as it comes
// out (also within 16 bits); the output's alpha is set at the end.
__m128i halve_premultiplied(__m128i px) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
  const __m128i x = _mm_mullo_epi16(px, alpha);
  return _mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(128)), 8));
}

// Four source pixels of one row into the horizontal means of their two pairs, rounded up.
__m128i halve_across(const std::uint8_t* p) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = halve_premultiplied(_mm_unpacklo_epi8(px, zero));
  const __m128i b = halve_premultiplied(_mm_unpackhi_epi8(px, zero));
  return _mm_avg_epu16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// (u + l + 256) >> 9 is ((u + l) >> 1 + 128) >> 8, and (u + l) >> 1 is their rounded-up mean less
// the odd bit, so nothing leaves 16 bits.
template <bool kBgra>
__m128i halve_down(__m128i u, __m128i l) {
  const __m128i mean = _mm_sub_epi16(_mm_avg_epu16(u, l), _mm_and_si128(_mm_xor_si128(u, l), _mm_set1_epi16(1)));
  const __m128i level = _mm_srli_epi16(_mm_add_epi16(mean, _mm_set1_epi16(128)), 8);
  if constexpr (!kBgra) return level;
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(level, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

#ifdef __x86_64__
// The same steps sixteen source pixels at a time where the processor has AVX2 (the 256-bit
// forms work within each 128-bit half, as the 128-bit steps do; one permute puts the halves'
// results back in order). Returns how many source pixels it did.
__attribute__((target("avx2"))) inline __m256i halve_premultiplied_wide(__m256i v) {
  const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
  const __m256i x = _mm256_mullo_epi16(v, alpha);
  return _mm256_add_epi16(x, _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), 8));
}

__attribute__((target("avx2"))) inline __m256i halve_across_wide(const std::uint8_t* p) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = halve_premultiplied_wide(_mm256_unpacklo_epi8(px, zero));
  const __m256i b = halve_premultiplied_wide(_mm256_unpackhi_epi8(px, zero));
  return _mm256_avg_epu16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

template <bool kBgra>
__attribute__((target("avx2"))) inline __m256i halve_down_wide(__m256i u, __m256i l) {
  const __m256i mean =
      _mm256_sub_epi16(_mm256_avg_epu16(u, l), _mm256_and_si256(_mm256_xor_si256(u, l), _mm256_set1_epi16(1)));
  const __m256i level = _mm256_srli_epi16(_mm256_add_epi16(mean, _mm256_set1_epi16(128)), 8);
  if constexpr (!kBgra) return level;
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(level, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

template <bool kBgra>
__attribute__((target("avx2"))) std::uint32_t halve_rows_wide(const std::uint8_t* top, const std::uint8_t* bottom,
                                                              std::uint32_t w, std::uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  for (; x + 16 <= w; x += 16, out += 32) {
    const std::size_t at = std::size_t{x} * 4;
    const __m256i first = halve_down_wide<kBgra>(halve_across_wide(top + at), halve_across_wide(bottom + at));
    const __m256i second =
        halve_down_wide<kBgra>(halve_across_wide(top + at + 32), halve_across_wide(bottom + at + 32));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(packed, opaque));
  }
  return x;
}

#endif

template <bool kBgra>
void halve_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t w, std::uint8_t* out) {
  std::uint32_t x = 0;
#ifdef __x86_64__
  if (lanes::has_avx2()) {
    x = halve_rows_wide<kBgra>(top, bottom, w, out);
    out += x * 2;
  }
#endif
#ifdef __SSE2__
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 8 <= w; x += 8, out += 16) {
    const std::size_t at = std::size_t{x} * 4;
    const __m128i first = halve_down<kBgra>(halve_across(top + at), halve_across(bottom + at));
    const __m128i second = halve_down<kBgra>(halve_across(top + at + 16), halve_across(bottom + at + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_packus_epi16(first, second), opaque));
  }
#endif
  auto pre = [](const std::uint8_t* p, int ch) { return (p[ch] * (p[3] * 257u) + 128) >> 8; };
  for (; x + 2 <= w; x += 2, out += 4) {
    const std::uint8_t *t = top + std::size_t{x} * 4, *b = bottom + std::size_t{x} * 4;
    for (int ch = 0; ch < 3; ++ch) {
      const int from = kBgra ? 2 - ch : ch;
      const std::uint32_t u = (pre(t, from) + pre(t + 4, from) + 1) >> 1;
      const std::uint32_t l = (pre(b, from) + pre(b + 4, from) + 1) >> 1;
      out[ch] = static_cast<std::uint8_t>((u + l + 256) >> 9);
    }
    out[3] = 255;
  }
}

void letterbox_halve(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
                     std::uint8_t* out) {
  const std::size_t stride = std::size_t{w} * 4;
  for (std::uint32_t y = 0; y < h / 2; ++y)
    halve_rows<true>(src + 2 * y * stride, src + (2 * y + 1) * stride, w,
               out + (std::size_t{y0 + y} * kCameraWidth + x0) * 4);
}

// The halving path straight into YUYV, a row at a time: the halved row goes into a row of the
// picture (bars included, channels in the source's order) that stays in cache and is converted at once, so the 8 MB BGRA
// picture is never written.
void letterbox_halve_yuyv(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t x0,
                          std::uint32_t y0, std::uint8_t* out) {
  std::vector<std::uint8_t> line(std::size_t{kCameraWidth} * 4, 0), black(std::size_t{kCameraWidth} * 2);
  for (std::size_t i = 3; i < line.size(); i += 4) line[i] = 255;
  bgra_row_to_yuyv(line.data(), kCameraWidth, black.data());
  const std::size_t stride = std::size_t{w} * 4, out_stride = std::size_t{kCameraWidth} * 2;
  for (std::uint32_t y = 0; y < kCameraHeight; ++y) {
    std::uint8_t* row = out + y * out_stride;
    if (y < y0 || y >= y0 + h / 2) {
      std::memcpy(row, black.data(), out_stride);
      continue;
    }
    const std::size_t sy = 2 * std::size_t{y - y0};
    halve_rows<false>(src + sy * stride, src + (sy + 1) * stride, w, line.data() + std::size_t{x0} * 4);
    rgba_row_to_yuyv(line.data(), kCameraWidth, row);
  }
}

// One output row between two scaled source rows, weighted in 1/4096. At most 255·256·4096 plus
// the rounding half: within 32 bits, and 255 after the shift. A clone for AVX2 takes eight
// lanes a step where the processor has it.
__attribute__((target_clones("avx2", "default"))) void letterbox_blend_rows(
    const std::uint32_t* __restrict u, const std::uint32_t* __restrict l, std::uint32_t wu, std::uint32_t wl,
    std::size_t n, std::uint8_t* __restrict row) {
  constexpr int kDownShift = kLetterboxFracBits + 8;
  for (std::size_t j = 0; j < n; ++j)
    row[j] = static_cast<std::uint8_t>((wu * u[j] + wl * l[j] + (1u << (kDownShift - 1))) >> kDownShift);
}

// Where the frame lands in the picture, and whether it takes the copying or halving path.
struct LetterboxPlacement {
  double scale, ox, oy;
  std::uint32_t x0, x1, y0, y1;
  bool copies, halves;
};

LetterboxPlacement letterbox_placement(std::uint32_t width, std::uint32_t height) {
  double w = width, h = height;
  double s = std::min(kCameraWidth / w, kCameraHeight / h);
  double ox = (kCameraWidth - w * s) / 2, oy = (kCameraHeight - h * s) / 2;
  LetterboxPlacement p{s, ox, oy,
                       static_cast<std::uint32_t>(std::lround(ox)), static_cast<std::uint32_t>(std::lround(ox + w * s)),
                       static_cast<std::uint32_t>(std::lround(oy)), static_cast<std::uint32_t>(std::lround(oy + h * s)),
                       false, false};
  const bool whole = ox == p.x0 && oy == p.y0;
  p.copies = whole && s == 1;
  p.halves = whole && s == 0.5 && width % 2 == 0 && height % 2 == 0;
  return p;
}

}  // namespace

void letterbox_for_camera(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{kCameraWidth} * kCameraHeight * 4);
  const LetterboxPlacement place = letterbox_placement(width, height);
  const double s = place.scale, ox = place.ox, oy = place.oy;
  const std::uint32_t x0 = place.x0, x1 = place.x1, y0 = place.y0, y1 = place.y1;
  letterbox_bars(out.data(), x0, x1, y0, y1);
  if (place.copies) return letterbox_copy(rgba, width, height, x0, y0, out.data());
  if (place.halves) return letterbox_halve(rgba, width, height, x0, y0, out.data());

  std::vector<LetterboxTap> xs = letterbox_taps(x0, x1, ox, s, width), ys = letterbox_taps(y0, y1, oy, s, height);
  const std::size_t stride = std::size_t{width} * 4, cols = xs.size();
  // Separable: each source row is premultiplied into BGRA levels in 1/256 (so transparency
  // blends to black), scaled across once, and output rows blend the two rows they fall between;
  // an enlarged frame reuses the same pair for many rows. Each step is multiplies and shifts over
  // four lanes a pixel, which the compiler vectorizes.
  std::vector<std::uint32_t> premultiplied(std::size_t{width} * 4), upper(cols * 4), lower(cols * 4);
  std::uint32_t upper_row = UINT32_MAX, lower_row = UINT32_MAX;
  auto across = [&](std::uint32_t sy, std::vector<std::uint32_t>& dst) {
    letterbox_premultiply(rgba + sy * stride, width, premultiplied.data());
    const std::uint32_t* __restrict from = premultiplied.data();
    std::uint32_t* __restrict d = dst.data();
    for (std::size_t i = 0; i < cols; ++i, d += 4) {
      const std::uint32_t *p = from + xs[i].a * 4, *q = from + xs[i].b * 4;
      const std::uint32_t wp = kLetterboxOne - xs[i].wb, wq = xs[i].wb;
      for (int ch = 0; ch < 4; ++ch) d[ch] = (wp * p[ch] + wq * q[ch] + (kLetterboxOne >> 1)) >> kLetterboxFracBits;
    }
  };
  for (std::uint32_t yi = 0; yi < ys.size(); ++yi) {
    const LetterboxTap& ty = ys[yi];
    if (ty.a != upper_row) {
      if (ty.a == lower_row) {
        std::swap(upper, lower);
        std::swap(upper_row, lower_row);
      } else {
        across(ty.a, upper);
        upper_row = ty.a;
      }
    }
    if (ty.b != lower_row) {
      across(ty.b, lower);
      lower_row = ty.b;
    }
    const std::uint32_t wu = kLetterboxOne - ty.wb, wl = ty.wb;
    std::uint8_t* __restrict row = out.data() + (std::size_t{y0 + yi} * kCameraWidth + x0) * 4;
    letterbox_blend_rows(upper.data(), lower.data(), wu, wl, cols * 4, row);
  }
}

void camera_picture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, CameraPixelFormat pixels,
                    std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& bgra) {
  if (pixels == CameraPixelFormat::Bgra) return letterbox_for_camera(rgba, width, height, out);
  out.resize(std::size_t{kCameraWidth} * kCameraHeight * 2);
  const LetterboxPlacement place = letterbox_placement(width, height);
  if (place.halves) return letterbox_halve_yuyv(rgba, width, height, place.x0, place.y0, out.data());
  letterbox_for_camera(rgba, width, height, bgra);
  bgra_to_yuyv(bgra, kCameraWidth, kCameraHeight, out);
}

std::vector<std::uint8_t> camera_black(CameraPixelFormat pixels) {
  if (pixels == CameraPixelFormat::Yuyv) {
    // Y 16, Cb and Cr 128: black in limited range.
    std::vector<std::uint8_t> yuyv(std::size_t{kCameraWidth} * kCameraHeight * 2, 128);
    for (std::size_t i = 0; i < yuyv.size(); i += 2) yuyv[i] = 16;
    return yuyv;
  }
  std::vector<std::uint8_t> bgra(std::size_t{kCameraWidth} * kCameraHeight * 4, 0);
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  return bgra;
}

}  // namespace qv
