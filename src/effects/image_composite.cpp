/*
 * Lays an image over an RGBA canvas of straight-alpha bytes. `composite_image_asset` checks the
 * buffers, then either blends pixel for pixel when nothing moves or scales, or fits the image
 * inside the canvas and walks the canvas pixels back through the inverse transform to sample the
 * source. Both routes blend partial coverage with the same `over`, and both clear colour left
 * under full transparency.
 */
#include "effects/image_composite.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/row_loops.hpp"

namespace qv {

namespace {

// The anchor is left out because it cancels when there is no rotation and the scale is 1.
bool is_identity(const json::Transform& t) {
  return t.translate.x == 0.5f && t.translate.y == 0.5f && t.rotate == 0.0f && t.scale.x == 1.0f && t.scale.y == 1.0f;
}

// Straight-alpha "over" of a premultiplied colour `p` (0..255 scale) with coverage `a`.
// Truncates, as stored documents were rendered that way.
void over(std::uint8_t* d, const float p[3], float a) {
  const float da = d[3] / 255.0f;
  const float out_a = a + (1.0f - a) * da;
  // Without coverage there is no colour to recover, and the division below would be by zero.
  if (out_a <= 0.0f) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    // Dividing by the new alpha returns to straight colour. With p = 50 and a = 0.5 over an opaque
    // 200, the result is (50 + 100) / 1 = 150.
    const float v = std::max((p[c] + da * d[c] * (1.0f - a)) / out_a, 0.0f);
    d[c] = std::uint8_t(std::min(v, 255.0f));
  }
  d[3] = std::uint8_t(std::min(out_a * 255.0f, 255.0f));
}

bool has_hidden_colour(const Bytes& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i + 3] == 0 && (px[i] | px[i + 1] | px[i + 2])) return true;
  return false;
}

}  // namespace

void composite_same_size_over(Bytes& canvas, const Bytes& source) {
  // Only whole pixels present in both buffers are blended; a longer canvas keeps its tail.
  const std::size_t n = std::min(canvas.size(), source.size()) / 4;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      std::uint8_t* d = &canvas[i * 4];
      const std::uint8_t* s = &source[i * 4];
      if (s[3] == 0) {
        if (d[3] == 0) d[0] = d[1] = d[2] = 0;
      } else if (s[3] == 255) {
        // Copying keeps opaque pixels exact, free of the truncation in `over`.
        std::copy(s, s + 4, d);
      } else {
        const float a = s[3] / 255.0f;
        const float p[3] = {s[0] * a, s[1] * a, s[2] * a};
        over(d, p, a);
      }
    }
  });
}

void composite_transformed_image(Bytes& canvas, std::uint32_t cw, std::uint32_t ch, const Bytes& source,
                                 std::uint32_t sw, std::uint32_t sh, const FitRect& fit, const json::Transform& t) {
  // Guards the reciprocals below. Negative scales pass and mirror the image.
  if (std::fabs(t.scale.x) < 1e-6f || std::fabs(t.scale.y) < 1e-6f) return;
  if (cw == 0 || !(fit.width > 0) || sw == 0 || sh == 0) return;
  // The anchor is a fraction of the fitted rectangle, while the translation is a fraction of the
  // canvas with 0.5 as rest: 0.75 on a canvas 1920 wide shifts by 480.
  const float pivot_x = fit.x + fit.width * t.anchor.x, pivot_y = fit.y + fit.height * t.anchor.y;
  const float shift_x = (t.translate.x - 0.5f) * float(cw), shift_y = (t.translate.y - 0.5f) * float(ch);
  const float angle = t.rotate * std::numbers::pi_v<float> / 180.0f;
  const float cs = std::cos(angle), sn = std::sin(angle);
  const float inv_sx = 1.0f / t.scale.x, inv_sy = 1.0f / t.scale.y;
  const float max_x = float(sw - 1), max_y = float(sh - 1);
  auto alpha_at = [&](std::uint32_t x, std::uint32_t y) { return source[(std::size_t(y) * sw + x) * 4 + 3] / 255.0f; };
  auto byte_at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return float(source[(std::size_t(y) * sw + x) * 4 + c]);
  };

  effects::for_each_row(ch, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      // Works backwards from the canvas pixel's centre: undo the shift, then the rotation, then
      // the scale about the pivot. Every canvas pixel thus gets one answer, with no holes when the
      // image is enlarged.
      const float m = float(x) + 0.5f - shift_x - pivot_x, n = float(y) + 0.5f - shift_y - pivot_y;
      const float u = (pivot_x + (m * cs + n * sn) * inv_sx - fit.x) / fit.width;
      const float v = (pivot_y + (n * cs - m * sn) * inv_sy - fit.y) / fit.height;
      float a = 0, p[3] = {0, 0, 0};
      // The height is tested here because a zero one makes v meaningless. Pixels outside the image
      // still reach `over` with zero coverage.
      if (fit.height > 0 && u >= 0 && u <= 1 && v >= 0 && v <= 1) {
        // The clamp keeps the far edge in range: with four columns, u = 1 gives 4, held at 3, and
        // x1 then stays at 3 as well.
        const float px = std::clamp(u * float(sw), 0.0f, max_x), py = std::clamp(v * float(sh), 0.0f, max_y);
        const std::uint32_t x0 = std::uint32_t(std::floor(px)), y0 = std::uint32_t(std::floor(py));
        const std::uint32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
        const float fx = px - float(x0), fy = py - float(y0);
        auto lerp2 = [&](auto&& at) {
          const float top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
          const float bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
          return top * (1 - fy) + bottom * fy;
        };
        a = lerp2(alpha_at);
        // Colour is interpolated straight and then multiplied by the interpolated alpha, giving
        // the premultiplied form `over` expects.
        for (int c = 0; c < 3; ++c)
          p[c] = lerp2([&](std::uint32_t sx, std::uint32_t sy) { return byte_at(sx, sy, c); }) * a;
      }
      over(&canvas[(std::size_t(y) * cw + x) * 4], p, a);
    }
  });
}

Bytes composite_image_asset(Bytes canvas, std::uint32_t cw, std::uint32_t ch, const Bytes& source, std::uint32_t sw,
                            std::uint32_t sh, std::uint32_t nw, std::uint32_t nh, const json::Transform& t) {
  // The product is taken in 64 bits so that large dimensions cannot wrap and match a short buffer.
  if (sw == 0 || sh == 0 || nw == 0 || nh == 0 || source.size() != std::uint64_t(sw) * sh * 4) return canvas;
  if (canvas.size() != std::uint64_t(cw) * ch * 4) return canvas;

  if (is_identity(t) && sw == cw && sh == ch && nw == sw && nh == sh) {
    const bool canvas_empty = std::all_of(canvas.begin(), canvas.end(), [](std::uint8_t b) { return b == 0; });
    // On an empty canvas the blend would give back the source apart from truncation, so it is
    // returned as is, unless it has colour under zero alpha that the blend would clear.
    if (canvas_empty && !has_hidden_colour(source)) return source;
    composite_same_size_over(canvas, source);
    return canvas;
  }
  // "Contain": the natural aspect fitted inside the canvas and centred.
  const float aspect = float(nw) / float(nh);
  FitRect fit;
  // The natural size supplies only the proportions: 400 by 100 on a 200 by 200 canvas has aspect
  // 4, so it becomes 200 by 50 with y = 75.
  if (aspect >= float(cw) / float(ch)) {
    fit.width = float(cw);
    fit.height = float(cw) / aspect;
  } else {
    fit.width = aspect * float(ch);
    fit.height = float(ch);
  }
  fit.x = (float(cw) - fit.width) * 0.5f;
  fit.y = (float(ch) - fit.height) * 0.5f;
  composite_transformed_image(canvas, cw, ch, source, sw, sh, fit, t);
  return canvas;
}

}  // namespace qv
