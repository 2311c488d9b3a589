/*
 * Blurs an RGBA8 image by averaging bilinear samples taken at positions that depend on the kind of
 * blur. resolve_directional_blur first turns the optional parameters into pixels, radians and a
 * sample count; run_directional_blur then walks the rows in parallel. For each pixel blur_pixel
 * supplies the sample positions and store_mean reads and averages them. The tasks share the input
 * and one constant Pass, and write to separate rows of a new buffer. Settings with fewer than two
 * samples must be marked unchanged, since the positions divide by the count less one.
 */
#include "effects/filter/directional_blur.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "effects/filter/convolution.hpp"
#include "effects/length_units.hpp"

namespace qv::effects {

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr float kEpsilon = 1.1920929e-7f;

// The fallback is read in the caller's unit: with "%" an absent motion distance means 3 percent,
// not 3 pixels.
float length_px(std::optional<float> value, float fallback, std::string_view unit, std::uint32_t w, std::uint32_t h) {
  return percent_length_to_pixels(unit, 0, w, h, value.value_or(fallback));
}

float fraction(std::optional<float> v) { return std::clamp(v.value_or(0.5f), 0.0f, 1.0f); }

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The source's R, G, B at a real position clamped to the image, interpolated in f32.
Rgb sample_bilinear_rgb(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float fx, float fy) {
  // Clamping comes before the conversion to unsigned, which is undefined for negative floats, and
  // makes samples outside the image repeat its edge. w and h must be at least 1, or w - 1 wraps.
  fx = std::clamp(fx, 0.0f, float(w - 1));
  fy = std::clamp(fy, 0.0f, float(h - 1));
  const std::uint32_t x0 = std::uint32_t(std::floor(fx)), y0 = std::uint32_t(std::floor(fy));
  // On the last column or row the second neighbour is the first one again, so nothing past the
  // image is read.
  const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float tx = fx - float(x0), ty = fy - float(y0);
  const auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return float(px[(std::size_t(y) * w + x) * 4 + c]); };
  float v[3];
  // At fx = 2.25 column 2 weighs 0.75 and column 3 weighs 0.25; the two rows are then mixed the
  // same way by ty.
  for (int c = 0; c < 3; ++c)
    v[c] = (1 - ty) * ((1 - tx) * at(x0, y0, c) + tx * at(x1, y0, c)) +
           ty * ((1 - tx) * at(x0, y1, c) + tx * at(x1, y1, c));
  return {v[0], v[1], v[2]};
}

// Values that are the same for every pixel of one run. `in` is borrowed from the caller's buffer,
// h counts the rows that buffer really holds, and cx, cy is the centre in pixels.
struct Pass {
  const std::uint8_t* in;
  std::uint32_t w, h, n;
  float inv_n;
  float cx, cy;
};

// Sums the n samples of one pixel in order and stores their mean; `position(k)` gives sample k.
template <class Position>
void store_mean(const Pass& p, std::uint8_t* out, std::size_t at, Position&& position) {
  float s[3] = {0, 0, 0};
  for (std::uint32_t k = 0; k < p.n; ++k) {
    const auto [fx, fy] = position(k);
    const Rgb c = sample_bilinear_rgb(p.in, p.w, p.h, fx, fy);
    s[0] += c.r, s[1] += c.g, s[2] += c.b;
  }
  for (int c = 0; c < 3; ++c) out[at + c] = byte_of(s[c] * p.inv_n);
  out[at + 3] = p.in[at + 3];
}

void blur_pixel(const DirectionalBlur& b, const Pass& p, float x, float y, std::uint8_t* out, std::size_t at) {
  // Dividing k by n - 1 makes the fraction run from 0 to 1 with both ends included.
  const float last = float(p.n - 1);
  switch (b.kind) {
    case DirectionalBlurKind::Motion: {
      // The line is centred on the pixel: a length of 8 with 5 samples gives t = -4, -2, 0, 2, 4.
      const float d = b.amount, half = d * 0.5f, c = std::cos(b.angle), s = std::sin(b.angle);
      store_mean(p, out, at, [&](std::uint32_t k) {
        const float t = (float(k) / last) * d - half;
        return std::pair{x + t * c, y + t * s};
      });
      return;
    }
    case DirectionalBlurKind::Zoom:
      store_mean(p, out, at, [&](std::uint32_t k) {
        // The scale runs from 1, the pixel itself, to 1 + amount: with 0.2, a pixel 10 from the
        // centre is sampled out to 12.
        const float scale = b.amount * (float(k) / last) + 1;
        return std::pair{p.cx + (x - p.cx) * scale, p.cy + (y - p.cy) * scale};
      });
      return;
    case DirectionalBlurKind::Spin: {
      const float dx = x - p.cx, dy = y - p.cy, r = std::sqrt(dx * dx + dy * dy);
      // Within half a pixel of the centre the arc is negligible, so the pixel is copied.
      if (r < 0.5f) break;
      const float phi0 = std::atan2(dy, dx), half = b.amount * 0.5f;
      store_mean(p, out, at, [&](std::uint32_t k) {
        const float phi = phi0 - half + b.amount * (float(k) / last);
        return std::pair{p.cx + r * std::cos(phi), p.cy + r * std::sin(phi)};
      });
      return;
    }
    case DirectionalBlurKind::TiltShift: {
      // The unit normal of the focus line; at angle 0 it is (0, 1), so the sharp band is
      // horizontal.
      const float nx = -std::sin(b.angle), ny = std::cos(b.angle);
      const float hw = b.focus_width * 0.5f, f = b.falloff;
      const float dist = std::abs((x - p.cx) * nx + (y - p.cy) * ny);
      float weight;
      // True when the falloff is too small to change hw in f32, as 0.001 is beside 32768; the edge
      // is then a hard step.
      if (hw >= hw + f) {
        weight = dist >= hw + f ? 1.0f : 0.0f;
      } else {
        // A smooth step: with hw = 10 and f = 20, a distance of 15 gives t = 0.25 and a weight of
        // about 0.156.
        const float t = std::clamp((dist - hw) / f, 0.0f, 1.0f);
        weight = t * t * (3 - 2 * t);
      }
      const float rho = weight * b.amount;
      if (rho < 0.5f) break;
      store_mean(p, out, at, [&](std::uint32_t k) {
        // The square root spreads the samples evenly over the disc's area; without it they would
        // crowd at the centre.
        const float angle = float(k) * 2.3999631f, reach = rho * std::sqrt((float(k) + 0.5f) / float(p.n));
        return std::pair{x + std::cos(angle) * reach, y + std::sin(angle) * reach};
      });
      return;
    }
  }
  std::copy_n(p.in + at, 4, out + at);  // the pixel is left as it is
}

}  // namespace

std::optional<DirectionalBlurKind> directional_blur_kind(std::string_view t) {
  if (t == "motion_blur") return DirectionalBlurKind::Motion;
  if (t == "zoom_blur") return DirectionalBlurKind::Zoom;
  if (t == "spin_blur") return DirectionalBlurKind::Spin;
  if (t == "tilt_shift_blur") return DirectionalBlurKind::TiltShift;
  return std::nullopt;
}

DirectionalBlur resolve_directional_blur(DirectionalBlurKind kind, const PhotonEffectParams& p, std::uint32_t w,
                                         std::uint32_t h) {
  DirectionalBlur b{.kind = kind};
  // Indexed by the enum's order, so a reordered or added kind needs this table changed too.
  constexpr std::uint32_t kDefaultSamples[] = {16, 16, 24, 32};
  b.samples = std::min(p.samples == 0 ? kDefaultSamples[int(kind)] : p.samples, kMaxDirectionalSamples);
  b.centre_x = fraction(p.centerX);
  b.centre_y = fraction(p.centerY);
  switch (kind) {
    case DirectionalBlurKind::Motion:
      b.amount = length_px(p.distance, 3.0f, p.distanceUnit, w, h);
      b.angle = p.angle ? *p.angle * kDegrees : 0.0f;
      // Written as a negated comparison so that a NaN length also counts as unchanged.
      b.unchanged = !(std::abs(b.amount) >= 0.5f);
      break;
    case DirectionalBlurKind::Zoom:
      b.amount = std::clamp(p.blurStrength.value_or(0.2f), 0.0f, 1.0f);
      b.unchanged = std::abs(b.amount) < kEpsilon;
      break;
    case DirectionalBlurKind::Spin: {
      const float degrees = p.angle.value_or(10.0f);
      b.amount = degrees * kDegrees;
      b.unchanged = !(std::abs(degrees) >= kEpsilon);
      break;
    }
    case DirectionalBlurKind::TiltShift:
      b.angle = p.angle ? *p.angle * kDegrees : 0.0f;
      b.amount = std::max(length_px(p.blurRadius, 4.0f, p.blurRadiusUnit, w, h), 0.0f);
      b.focus_width = std::max(length_px(p.focusWidth, 18.0f, p.focusWidthUnit, w, h), 0.0f);
      // The floor keeps the falloff, a divisor in blur_pixel, above zero.
      b.falloff = std::max(length_px(p.depthFalloff, 22.0f, p.depthFalloffUnit, w, h), 0.001f);
      b.unchanged = b.amount < 0.5f;
      break;
  }
  b.unchanged = b.unchanged || b.samples <= 1;
  return b;
}

Bytes run_directional_blur(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const DirectionalBlur& b) {
  if (pixels.empty() || width == 0 || height == 0) return {};
  if (b.unchanged) return pixels;
  // A short buffer is blurred as far as its whole rows go: 250 bytes at width 10 give 6 rows, and
  // the last 10 output bytes stay zero.
  const std::uint32_t rows = std::uint32_t(std::min<std::size_t>(height, pixels.size() / (std::size_t(width) * 4)));
  const Pass pass{pixels.data(),
                  width,
                  rows,
                  b.samples,
                  1.0f / float(b.samples),
                  b.centre_x * float(width - 1),
                  b.centre_y * float(rows - 1)};
  // Neighbouring pixels are read from the input throughout, so the blur can't be done in place.
  Bytes out(pixels.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        blur_pixel(b, pass, float(x), float(y), out.data(), (std::size_t(y) * width + x) * 4);
  });
  return out;
}

}  // namespace qv::effects
