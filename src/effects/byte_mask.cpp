/*
 * Builds byte masks from RGBA8 pixels, reshapes them with a list of operations and paints a solid
 * colour through the result. A mask can start in derive_byte_mask, pass through
 * apply_mask_ops_cpu, where apply_op picks the helper for the operation the variant holds, and end
 * as the coverage in composite_solid_cpu. The helpers share no state, and a row or column task
 * writes just its own bytes, so the parallel loops need no locks. Sizes are checked where a mask
 * is made; the operations then rely on data holding width x height bytes.
 */
#include "effects/byte_mask.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qv::effects {

namespace {

using Line = std::vector<std::uint8_t>;

// The division tests the product before it is formed, and the 2^62 limit keeps n * 4 from wrapping
// in the buffer test. A height of 0 skips the division and gives n = 0, which passes even with an
// empty buffer.
Status<> check_image(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height) {
  if (height != 0 && width > std::numeric_limits<std::size_t>::max() / height) return Err{"Image dimensions overflow"};
  const std::size_t n = width * height;
  if (n >= (std::size_t(1) << 62)) return Err{"Image byte count overflow"};
  if (pixels.size() < n * 4) return Err{"Image buffer too small"};
  return ok_unit;
}

// Calls f once per index, concurrently and in no fixed order, so f may write only what belongs to
// its own index. blur also uses it over columns.
template <class F>
void rows_parallel(std::size_t height, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t y = r.begin(); y < r.end(); ++y) f(y);
  });
}

// Halves round away from zero, so 127.5 becomes 128; the clamp comes before the cast because
// converting an out-of-range double to a byte is undefined.
std::uint8_t round_byte(double v) { return std::uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }
std::uint8_t byte_of_unit(float unit) { return round_byte(double(unit) * 255.0); }

// The maximum (or minimum) of `in` over [x - hw, x + hw], samples outside skipped, for every x:
// blocks of 2hw + 1 with their running extremes from the left and the right (two reads a sample).
void window_extreme(const std::uint8_t* in, std::size_t n, std::size_t hw, bool max, std::uint8_t* out) {
  // The neutral value can't win the comparison, so padding with it is the same as skipping the
  // samples outside the line.
  const std::uint8_t neutral = max ? 0 : 255;
  auto pick = [max](std::uint8_t a, std::uint8_t b) { return max ? std::max(a, b) : std::min(a, b); };
  // With hw samples of padding on both sides, the window of output x starts at padded index x and
  // ends at x + k - 1, inside the arrays even at the line's ends.
  const std::size_t k = 2 * hw + 1, padded = n + 2 * hw;
  Line left(padded), right(padded);
  auto at = [&](std::size_t i) { return i < hw || i >= hw + n ? neutral : in[i - hw]; };
  for (std::size_t i = 0; i < padded; ++i) left[i] = i % k == 0 ? at(i) : pick(left[i - 1], at(i));
  for (std::size_t i = padded; i-- > 0;)
    right[i] = (i % k == k - 1 || i + 1 == padded) ? at(i) : pick(right[i + 1], at(i));
  // A window of k samples crosses at most one block boundary: right[x] covers it up to the end of
  // its first block, left[x + k - 1] from the start of its last. For 5, 9, 2 with hw = 1 and max,
  // the padded line is 0, 5, 9, 2, 0; output 1 takes right[1] = 9 and left[3] = 2, giving 9.
  for (std::size_t x = 0; x < n; ++x) out[x] = pick(right[x], left[x + k - 1]);
}

// Dilates (max) or erodes (min) by splitting the disc into horizontal runs, one for each dy, and
// merging the runs' extremes into the output row. Rows beyond the image are skipped, so erosion
// does not eat inward from the image border.
ByteMask disc(const ByteMask& m, std::uint64_t radius, bool max) {
  const std::size_t w = m.width, h = m.height;
  if (radius == 0 || w == 0 || h == 0) return m;
  const std::int64_t r = std::int64_t(std::min(radius, kMaskDiscRadiusCap));
  ByteMask out{Line(w * h), w, h};
  rows_parallel(h, [&](std::size_t y) {
    std::uint8_t* dst = out.data.data() + y * w;
    // The start value must be the neutral one, since the rows below are merged into it.
    std::fill(dst, dst + w, max ? 0 : 255);
    Line row(w);
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      const std::int64_t sy = std::int64_t(y) + dy;
      if (sy < 0 || sy >= std::int64_t(h)) continue;
      // The disc's half width on this row: the largest ox with ox^2 + dy^2 <= r^2.
      std::int64_t hw = std::int64_t(std::sqrt(double(r * r - dy * dy)));
      while (hw * hw + dy * dy > r * r) --hw;
      while ((hw + 1) * (hw + 1) + dy * dy <= r * r) ++hw;
      // A half width of w already spans the row from every x; capping it there just keeps the
      // padding short.
      window_extreme(m.data.data() + std::size_t(sy) * w, w, std::size_t(std::min<std::int64_t>(hw, std::int64_t(w))),
                     max, row.data());
      for (std::size_t x = 0; x < w; ++x) dst[x] = max ? std::max(dst[x], row[x]) : std::min(dst[x], row[x]);
    }
  });
  return out;
}

// The mean of the samples within r that lie on the line, rounded; a running sum.
void box_blur_line(const std::uint8_t* in, std::size_t n, std::size_t stride, std::uint64_t r, std::uint8_t* out) {
  // The window is cut at the line's ends and divided by the samples it really holds, so edges
  // don't darken. For 0, 0, 255, 255 with r = 1 the result is 0, 85, 170, 255. Input and output
  // must be separate buffers, as samples are read again when they leave the window.
  if (n == 0) return;
  const std::int64_t last = std::int64_t(n) - 1, ri = std::int64_t(std::min<std::uint64_t>(r, std::uint64_t(n)));
  std::uint64_t sum = 0;
  for (std::int64_t j = 0; j <= std::min(ri, last); ++j) sum += in[std::size_t(j) * stride];
  for (std::int64_t i = 0; i <= last; ++i) {
    const std::int64_t lo = std::max<std::int64_t>(i - ri, 0), hi = std::min(i + ri, last);
    out[std::size_t(i) * stride] = round_byte(double(sum) / double(hi - lo + 1));
    // The sum moves on to the window of i + 1 after the write: the sample at its left end leaves,
    // the one past its right end enters, each only if it lies on the line.
    if (i - ri >= 0) sum -= in[std::size_t(i - ri) * stride];
    if (i + ri + 1 <= last) sum += in[std::size_t(i + ri + 1) * stride];
  }
}

// Each repeat blurs the rows into tmp and the columns back into m, so m holds the full result
// after every round. Zero repeats return the mask unchanged.
ByteMask blur(ByteMask m, std::uint64_t radius, std::uint64_t repeats) {
  const std::size_t w = m.width, h = m.height;
  if (radius == 0 || w == 0 || h == 0) return m;
  ByteMask tmp{Line(w * h), w, h};
  for (std::uint64_t n = 0; n < repeats; ++n) {
    rows_parallel(h,
                  [&](std::size_t y) { box_blur_line(m.data.data() + y * w, w, 1, radius, tmp.data.data() + y * w); });
    rows_parallel(w, [&](std::size_t x) { box_blur_line(tmp.data.data() + x, h, w, radius, m.data.data() + x); });
  }
  return m;
}

template <class F>
ByteMask per_byte(const ByteMask& m, F&& f) {
  ByteMask out{Line(m.data.size()), m.width, m.height};
  for (std::size_t i = 0; i < m.data.size(); ++i) out.data[i] = f(m.data[i]);
  return out;
}

ByteMask threshold(const ByteMask& m, std::uint8_t level) {
  return per_byte(m, [&](std::uint8_t v) { return v >= level ? std::uint8_t(255) : std::uint8_t(0); });
}

ByteMask sobel(const ByteMask& m) {
  const std::size_t w = m.width, h = m.height;
  ByteMask out{Line(w * h, 0), w, h};
  // The outermost pixels lack neighbours and stay 0. This return also keeps h - 2 from wrapping
  // below zero.
  if (w <= 2 || h <= 2) return out;
  rows_parallel(h - 2, [&](std::size_t row) {
    const std::size_t y = row + 1;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      auto v = [&](std::size_t xx, std::size_t yy) { return int(m.data[yy * w + xx]); };
      const int gx =
          (v(x + 1, y - 1) + 2 * v(x + 1, y) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x - 1, y) + v(x - 1, y + 1));
      const int gy =
          (v(x - 1, y + 1) + 2 * v(x, y + 1) + v(x + 1, y + 1)) - (v(x - 1, y - 1) + 2 * v(x, y - 1) + v(x + 1, y - 1));
      // The factor 0.25 brings a straight full-contrast edge to full scale: gx = 4 x 255 = 1020
      // gives 255. Diagonal gradients can exceed that, hence the cap.
      out.data[y * w + x] = std::uint8_t(std::min(std::round(std::sqrt(float(gx * gx + gy * gy)) * 0.25f), 255.0f));
    }
  });
  return out;
}

ByteMask apply_op(const ByteMask& m, const MaskOp& op) {
  const std::size_t w = m.width, h = m.height;
  if (const auto* o = std::get_if<MaskOffset>(&op)) {
    ByteMask out{Line(w * h, 0), w, h};
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        // Reads backwards from the output: with dx = 3, pixel 5 takes source pixel 2, and pixels 0
        // to 2 stay 0. Signed 64-bit coordinates let positions left of or above the image be
        // tested.
        const std::int64_t sx = std::int64_t(x) - o->dx, sy = std::int64_t(y) - o->dy;
        if (sx >= 0 && sy >= 0 && sx < std::int64_t(w) && sy < std::int64_t(h))
          out.data[y * w + x] = m.data[std::size_t(sy) * w + std::size_t(sx)];
      }
    return out;
  }
  if (const auto* o = std::get_if<MaskDilate>(&op)) return disc(m, o->radius, true);
  if (const auto* o = std::get_if<MaskErode>(&op)) return disc(m, o->radius, false);
  if (const auto* o = std::get_if<MaskBlur>(&op)) return blur(m, o->radius, o->repeats);
  if (const auto* o = std::get_if<MaskThreshold>(&op)) return threshold(m, o->level);
  if (const auto* o = std::get_if<MaskSmoothstep>(&op)) {
    // An empty or reversed ramp would divide by zero or a negative number, so it becomes a hard
    // step at low.
    if (o->high <= o->low) return threshold(m, o->low);
    return per_byte(m, [&](std::uint8_t v) {
      // With low 100 and high 200, a value of 150 gives t = 0.5 and the output 128.
      const float t = std::clamp((float(v) - o->low) / float(o->high - o->low), 0.0f, 1.0f);
      return round_byte(double(t * t * (3.0f - 2.0f * t) * 255.0f));
    });
  }
  if (const auto* o = std::get_if<MaskRemap>(&op)) {
    // The span is at least about one byte level, so equal or reversed bounds act as a step just
    // above low: with both at 100, 100 maps to 0 and 101 to 255.
    const float lo = o->low / 255.0f, span = std::max(o->high / 255.0f - lo, 0.003921569f);
    return per_byte(m, [&](std::uint8_t v) {
      const float x = std::clamp((v / 255.0f - lo) / span, 0.0f, 1.0f);
      return round_byte(double((o->invert ? 1.0f - x : x) * 255.0f));
    });
  }
  // MaskSobel is the one alternative left here; a new one needs its own branch above.
  return sobel(m);
}

}  // namespace

Result<ByteMask> byte_mask_from_vec(std::size_t width, std::size_t height, std::vector<std::uint8_t> data) {
  if (height != 0 && width > std::numeric_limits<std::size_t>::max() / height) return Err{"Mask dimensions overflow"};
  if (data.size() != width * height)
    return Err{"Mask byte count " + std::to_string(data.size()) + " does not match " + std::to_string(width) + "x" +
               std::to_string(height)};
  return ByteMask{std::move(data), width, height};
}

Result<ByteMask> alpha_byte_mask(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height) {
  return derive_byte_mask(0, pixels, width, height);
}

Result<ByteMask> derive_byte_mask(std::uint32_t source, std::span<const std::uint8_t> pixels, std::size_t width,
                                  std::size_t height) {
  if (auto s = check_image(pixels, width, height); !s.ok()) return Err{s.error()};
  ByteMask m{Line(width * height), width, height};
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    if (source == 0) {
      m.data[i] = p[3];
    } else {
      const float y = (0.2126f * float(p[0]) + 0.7152f * float(p[1])) + 0.0722f * float(p[2]);
      // Truncated, not rounded: opaque pure green gives 182.376 and is stored as 182.
      m.data[i] = std::uint8_t(std::min(y * (float(p[3]) / 255.0f), 255.0f));
    }
  }
  return m;
}

Result<ByteMask> subtract_byte_masks(const ByteMask& a, const ByteMask& b) {
  if (a.width != b.width || a.height != b.height)
    return Err{"Mask dimensions " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height) + " do not match"};
  ByteMask out{Line(a.data.size()), a.width, a.height};
  for (std::size_t i = 0; i < a.data.size(); ++i) out.data[i] = a.data[i] > b.data[i] ? a.data[i] - b.data[i] : 0;
  return out;
}

ByteMask apply_mask_ops_cpu(const ByteMask& mask, std::span<const MaskOp> ops) {
  ByteMask m = mask;
  for (const MaskOp& op : ops) m = apply_op(m, op);
  return m;
}

// The mask sets the output size, so pixels must hold at least four bytes for every mask byte.
Bytes composite_solid_cpu(const Bytes& pixels, std::span<const std::uint8_t> mask, std::array<std::uint8_t, 3> color,
                          float opacity, bool over) {
  Bytes out(mask.size() * 4);
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mask.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint8_t* s = pixels.data() + i * 4;
      std::uint8_t* d = out.data() + i * 4;
      const float e = mask[i] / 255.0f * o, a = s[3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float src = s[c] / 255.0f, col = color[std::size_t(c)] / 255.0f;
        // Behind an opaque pixel (a = 1) the colour's share is 0 and the source stays as it was;
        // behind a fully transparent one the result is col * e.
        d[c] = byte_of_unit(over ? col * e + src * (1 - e) : src * a + col * e * (1 - a));
      }
      d[3] = byte_of_unit(over ? e + a * (1 - e) : a + e * (1 - a));
    }
  });
  return out;
}

}  // namespace qv::effects
