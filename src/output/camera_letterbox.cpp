#include "output/camera_letterbox.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "output/camera_sink.hpp"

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
void letterbox_copy(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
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
void letterbox_premultiply(const std::uint8_t* __restrict line, std::uint32_t width, std::uint32_t* __restrict pre) {
  for (std::uint32_t x = 0; x < width; ++x, line += 4, pre += 4) {
    std::uint32_t alpha = line[3] * 257u;
    pre[0] = (line[2] * alpha + 128) >> 8;
    pre[1] = (line[1] * alpha + 128) >> 8;
    pre[2] = (line[0] * alpha + 128) >> 8;
    pre[3] = 255u << 8;
  }
}

// A pixel's four lanes as one vector (GCC does not find that form in the loop by itself).
using LetterboxLanes = std::uint32_t __attribute__((vector_size(16)));
using LetterboxBytes = std::uint8_t __attribute__((vector_size(4)));
LetterboxLanes letterbox_lanes(const std::uint32_t* p) {
  LetterboxLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Exactly half the size at whole-pixel offsets (a UHD frame): every output pixel is the box of
// the 2x2 source pixels under it, which is what the bilinear taps give at this scale; the same
// premultiplying and rounding steps, over fixed neighbours instead of looked-up taps, so that
// each pixel's four lanes go as one vector.
void letterbox_halve(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
                     std::uint8_t* out) {
  const std::size_t stride = std::size_t{w} * 4;
  std::vector<std::uint32_t> top(stride), bottom(stride);
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    letterbox_premultiply(src + std::size_t{2 * y} * stride, w, top.data());
    letterbox_premultiply(src + std::size_t{2 * y + 1} * stride, w, bottom.data());
    const std::uint32_t* __restrict t = top.data();
    const std::uint32_t* __restrict b = bottom.data();
    std::uint8_t* __restrict q = out + (std::size_t{y0 + y} * kCameraWidth + x0) * 4;
    for (std::uint32_t x = 0; x < w / 2; ++x, t += 8, b += 8, q += 4) {
      const LetterboxLanes u = (letterbox_lanes(t) + letterbox_lanes(t + 4) + 1) >> 1;
      const LetterboxLanes l = (letterbox_lanes(b) + letterbox_lanes(b + 4) + 1) >> 1;
      const auto bytes = __builtin_convertvector((u + l + 256) >> 9, LetterboxBytes);
      std::memcpy(q, &bytes, 4);
    }
  }
}

}  // namespace

void letterbox_for_camera(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{kCameraWidth} * kCameraHeight * 4);
  double w = width, h = height;
  double s = std::min(kCameraWidth / w, kCameraHeight / h);
  double ox = (kCameraWidth - w * s) / 2, oy = (kCameraHeight - h * s) / 2;
  auto x0 = static_cast<std::uint32_t>(std::lround(ox)), x1 = static_cast<std::uint32_t>(std::lround(ox + w * s));
  auto y0 = static_cast<std::uint32_t>(std::lround(oy)), y1 = static_cast<std::uint32_t>(std::lround(oy + h * s));
  letterbox_bars(out.data(), x0, x1, y0, y1);
  if (s == 1 && ox == x0 && oy == y0) return letterbox_copy(rgba, width, height, x0, y0, out.data());
  if (s == 0.5 && ox == x0 && oy == y0 && width % 2 == 0 && height % 2 == 0)
    return letterbox_halve(rgba, width, height, x0, y0, out.data());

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
  constexpr int kDownShift = kLetterboxFracBits + 8;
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
    const std::uint32_t* __restrict u = upper.data();
    const std::uint32_t* __restrict l = lower.data();
    // At most 255·256·4096 plus the rounding half: within 32 bits, and 255 after the shift.
    for (std::size_t j = 0; j < cols * 4; ++j)
      row[j] = static_cast<std::uint8_t>((wu * u[j] + wl * l[j] + (1u << (kDownShift - 1))) >> kDownShift);
  }
}

}  // namespace qv
