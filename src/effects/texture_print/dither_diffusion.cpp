/*
 * Quantises an image pixel by pixel and passes each pixel's rounding error on to pixels not yet
 * visited. The two raster scans keep that error in a float copy of the image, adding it to
 * neighbours before the scan reaches them, while the Hilbert scan keeps the last sixteen errors in
 * a ring and follows a curve. The visiting order is therefore part of the result, and only the
 * preparation of the float copy runs in parallel. Pixels the quantizer gates get its background
 * colour and create no error.
 */
#include "effects/texture_print/dither_diffusion.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdlib>

namespace qv::effects {

namespace {

// The gamma-adjusted colour of every pixel, in which the scans accumulate their error.
std::vector<Rgb> working_buffer(const Bytes& pixels, const Quantizer& q) {
  // Each pixel is converted on its own, so the order of the parallel ranges does not matter.
  std::vector<Rgb> w(pixels.size() / 4);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, w.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i)
      w[i] = q.adjust(Rgb{float(pixels[i * 4]), float(pixels[i * 4 + 1]), float(pixels[i * 4 + 2])});
  });
  return w;
}

// The input colour before gamma and error, which is what the gate is tested on, so diffused error
// can never open or close it.
Rgb bytes_at(const Bytes& pixels, std::size_t i) {
  return {float(pixels[i * 4]), float(pixels[i * 4 + 1]), float(pixels[i * 4 + 2])};
}

// Alpha is copied from the input and takes no part in the diffusion.
void write(Bytes& out, const Bytes& pixels, std::size_t i, Rgb c) {
  out[i * 4] = dither_byte(c.r), out[i * 4 + 1] = dither_byte(c.g), out[i * 4 + 2] = dither_byte(c.b);
  out[i * 4 + 3] = pixels[i * 4 + 3];
}

Rgb minus(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }

void add_scaled(Rgb& to, Rgb e, float s) { to.r += e.r * s, to.g += e.g * s, to.b += e.b * s; }

// A hash of the position, so the same pixel gets the same value on every run. The mixed value
// stays below 2^24, which a float holds exactly, and the result runs from -0.5 up to but not
// including 0.5; pixel (0, 0) gives -0.5.
float gaussian_jitter(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B9u ^ y * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return float((h >> 8) ^ (h >> 23)) / 16777216.0f - 0.5f;
}

}  // namespace

// Offsets are written for a left-to-right row and point only to pixels still to come: ahead in the
// same row, or in rows below. The weights add up to the divisor, so the whole error is passed on
// at strength 1, except in "atkinson".
DiffusionKernel diffusion_kernel_by_name(std::string_view k) {
  if (k == "false_floyd_steinberg") return {{{1, 0, 3}, {0, 1, 3}, {1, 1, 2}}, 8};
  if (k == "jarvis_judice_ninke")
    return {{{1, 0, 7},
             {2, 0, 5},
             {-2, 1, 3},
             {-1, 1, 5},
             {0, 1, 7},
             {1, 1, 5},
             {2, 1, 3},
             {-2, 2, 1},
             {-1, 2, 3},
             {0, 2, 5},
             {1, 2, 3},
             {2, 2, 1}},
            48};
  if (k == "stucki")
    return {{{1, 0, 8},
             {2, 0, 4},
             {-2, 1, 2},
             {-1, 1, 4},
             {0, 1, 8},
             {1, 1, 4},
             {2, 1, 2},
             {-2, 2, 1},
             {-1, 2, 2},
             {0, 2, 4},
             {1, 2, 2},
             {2, 2, 1}},
            42};
  if (k == "burkes") return {{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}, 32};
  if (k == "sierra3")
    return {{{1, 0, 5},
             {2, 0, 3},
             {-2, 1, 2},
             {-1, 1, 4},
             {0, 1, 5},
             {1, 1, 4},
             {2, 1, 2},
             {-1, 2, 2},
             {0, 2, 3},
             {1, 2, 2}},
            32};
  if (k == "sierra2") return {{{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}, 16};
  if (k == "sierra_lite") return {{{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4};
  // Six taps of one over 8 pass on only three quarters of the error and drop the rest, which
  // raises contrast.
  if (k == "atkinson") return {{{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8};
  if (k == "stevenson_arce")
    return {{{2, 0, 32},
             {-3, 1, 12},
             {-1, 1, 26},
             {1, 1, 30},
             {3, 1, 16},
             {-2, 2, 12},
             {0, 2, 26},
             {2, 2, 12},
             {-3, 3, 5},
             {-1, 3, 12},
             {1, 3, 12},
             {3, 3, 5}},
            200};
  if (k == "gaussian")
    return {{{1, 0, 61},
             {2, 0, 14},
             {-2, 1, 8},
             {-1, 1, 37},
             {0, 1, 61},
             {1, 1, 37},
             {2, 1, 8},
             {-2, 2, 2},
             {-1, 2, 8},
             {0, 2, 14},
             {1, 2, 8},
             {2, 2, 2}},
            260,
            0.1f};
  return {{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16};
}

Bytes error_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                    const DiffusionKernel& kernel, float strength, bool serpentine) {
  Bytes out(pixels.size());
  std::vector<Rgb> acc = working_buffer(pixels, q);
  for (std::uint32_t y = 0; y < height; ++y) {
    // With serpentine, odd rows run right to left, which breaks up the slanted trails of a one-way
    // scan.
    const bool reversed = serpentine && (y % 2 == 1);
    for (std::uint32_t s = 0; s < width; ++s) {
      const std::uint32_t x = reversed ? width - 1 - s : s;
      const std::size_t i = std::size_t(y) * width + x;
      Rgb error{};
      // The error stays zero here, so whatever earlier pixels had added to this one ends with it.
      if (q.gated(bytes_at(pixels, i))) {
        write(out, pixels, i, q.background);
      } else {
        Rgb probe = acc[i];
        if (kernel.jitter > 0) {
          // With jitter 0.1 and a spacing of 255 the bias stays within 12.75 either way.
          const float bias = q.spacing * kernel.jitter * gaussian_jitter(x, y);
          probe = {probe.r + bias, probe.g + bias, probe.b + bias};
        }
        const Quantizer::Snap snap = q.snap(probe);
        // Measured from the value without the jitter, so the jitter sways only the choice of
        // colour and the diffusion makes up for it. A value of 100 snapped to 0 leaves 100, of
        // which Floyd-Steinberg gives 43.75 to the next pixel.
        error = minus(acc[i], snap.target);
        write(out, pixels, i, snap.output);
      }
      for (const DiffusionTap& t : kernel.taps) {
        const std::int64_t ty = std::int64_t(y) + t.dy;
        // The taps are mirrored on a reversed row, or error would go to pixels already written.
        // Signed 64-bit positions let a step left of column 0 be seen as negative.
        const std::int64_t tx = std::int64_t(x) + (reversed ? -t.dx : t.dx);
        // Error that would leave the frame is dropped, not shared among the other taps.
        if (ty >= height || tx < 0 || tx >= width) continue;
        add_scaled(acc[std::size_t(ty) * width + std::size_t(tx)], error, strength / kernel.divisor * t.weight);
      }
    }
  }
  return out;
}

Bytes variable_coefficient_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                                   float strength, bool serpentine) {
  Bytes out(pixels.size());
  std::vector<Rgb> acc = working_buffer(pixels, q);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool reversed = serpentine && (y % 2 == 1);
    const std::int64_t d = reversed ? -1 : 1;
    for (std::uint32_t s = 0; s < width; ++s) {
      const std::uint32_t x = reversed ? width - 1 - s : s;
      const std::size_t i = std::size_t(y) * width + x;
      const Rgb a = acc[i];
      Rgb error{};
      if (q.gated(bytes_at(pixels, i))) {
        write(out, pixels, i, q.background);
      } else {
        const Quantizer::Snap snap = q.snap(a);
        error = minus(a, snap.target);
        write(out, pixels, i, snap.output);
      }
      // The brightness includes the error received so far, which can carry it outside 0..255,
      // hence the clamp.
      const float l = std::clamp(luma709(a) / 255.0f, 0.0f, 1.0f);
      // 0 at black and white, 1 at middle grey.
      const float m = 1 - std::fabs(2 * l - 1);
      // At the extremes the weights are 12, 1 and 3 of 16, mostly forward; at middle grey they are
      // 7, 4 and 6 of 17. Dividing by their sum keeps the total equal to the strength.
      const float forward = 12 - 5 * m, back = 3 * m + 1, down = 3 * m + 3;
      const float scale = strength / (forward + back + down);
      const std::int64_t ahead = std::int64_t(x) + d, behind = std::int64_t(x) - d;
      if (ahead >= 0 && ahead < width)
        add_scaled(acc[std::size_t(y) * width + std::size_t(ahead)], error, forward * scale);
      if (y + 1 < height) {
        const std::size_t below = std::size_t(y + 1) * width;
        if (behind >= 0 && behind < width) add_scaled(acc[below + std::size_t(behind)], error, back * scale);
        add_scaled(acc[below + x], error, down * scale);
      }
    }
  }
  return out;
}

// Splits the rectangle into smaller ones and walks each in turn, until a strip one cell wide is
// left. Both spans must lie along an axis, since a side's length is read as the absolute sum of
// its two components.
void generalized_hilbert_walk(std::int64_t x, std::int64_t y, std::int64_t ax, std::int64_t ay, std::int64_t bx,
                              std::int64_t by, const std::function<void(std::int64_t, std::int64_t)>& visit) {
  auto sign = [](std::int64_t v) -> std::int64_t { return (v > 0) - (v < 0); };
  const std::int64_t w = std::llabs(ax + ay), h = std::llabs(bx + by);
  const std::int64_t dax = sign(ax), day = sign(ay), dbx = sign(bx), dby = sign(by);
  if (h == 1) {
    for (std::int64_t i = 0; i < w; ++i, x += dax, y += day) visit(x, y);
    return;
  }
  if (w == 1) {
    for (std::int64_t i = 0; i < h; ++i, x += dbx, y += dby) visit(x, y);
    return;
  }
  // Division truncates toward zero, so a span gets halves of the same lengths whichever way it
  // points.
  std::int64_t ax2 = ax / 2, ay2 = ay / 2, bx2 = bx / 2, by2 = by / 2;
  const std::int64_t w2 = std::llabs(ax2 + ay2), h2 = std::llabs(bx2 + by2);
  // A long rectangle is cut across its length only, both parts keeping the direction. The first
  // part is made even where possible: 10x2 becomes 6x2 and 4x2.
  if (2 * w > 3 * h) {
    if (w2 % 2 != 0 && w > 2) ax2 += dax, ay2 += day;
    generalized_hilbert_walk(x, y, ax2, ay2, bx, by, visit);
    generalized_hilbert_walk(x + ax2, y + ay2, ax - ax2, ay - ay2, bx, by, visit);
  } else {
    // Otherwise the walk goes up, across and back down. For 8x6 the half height 3 becomes 4,
    // giving a 4x4 block with its axes swapped, an 8x2 band, and a 4x4 block walked in reverse
    // from (7, 3): 16 + 16 + 16 = 48 cells.
    if (h2 % 2 != 0 && h > 2) bx2 += dbx, by2 += dby;
    generalized_hilbert_walk(x, y, bx2, by2, ax2, ay2, visit);
    generalized_hilbert_walk(x + bx2, y + by2, ax, ay, bx - bx2, by - by2, visit);
    generalized_hilbert_walk(x + (ax - dax) + (bx2 - dbx), y + (ay - day) + (by2 - dby), -bx2, -by2, -(ax - ax2),
                             -(ay - ay2), visit);
  }
}

Bytes hilbert_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                      float strength) {
  Bytes out = pixels;
  if (width == 0 || height == 0) return out;
  float weights[16];
  // The newest error counts at full strength and the oldest of the sixteen at a sixteenth of it,
  // falling by a constant ratio between them.
  for (int k = 0; k < 16; ++k) weights[k] = strength * std::pow(16.0f, -float(k) / 15.0f);
  Rgb history[16] = {};
  int head = 0;
  auto visit = [&](std::int64_t x, std::int64_t y) {
    const std::size_t i = std::size_t(y) * width + std::size_t(x);
    const Rgb c = bytes_at(pixels, i);
    if (q.gated(c)) {
      write(out, pixels, i, q.background);
      // Nothing enters the ring, so the errors from before a gated stretch still act on the first
      // pixel after it.
      return;
    }
    Rgb probe = q.adjust(c);
    // Step k reads the error from k + 1 visits ago. Adding 32 keeps the dividend from going
    // negative: with head 0, k 0 reads slot 15. The oldest slot is head itself, read here before
    // it is overwritten below.
    for (int k = 0; k < 16; ++k) add_scaled(probe, history[(head - 1 - k + 32) % 16], weights[k]);
    const Quantizer::Snap snap = q.snap(probe);
    write(out, pixels, i, snap.output);
    history[head] = minus(probe, snap.target);
    head = (head + 1) % 16;
  };
  // The longer side leads, so the walk starts along it from the top left corner.
  if (width >= height)
    generalized_hilbert_walk(0, 0, width, 0, 0, height, visit);
  else
    generalized_hilbert_walk(0, 0, 0, height, width, 0, visit);
  return out;
}

}  // namespace qv::effects
