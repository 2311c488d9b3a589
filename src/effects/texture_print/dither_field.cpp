/*
 * Turns a dither's field settings into one threshold per pixel. build_procedural_field resolves
 * names, units and angles once into a ProceduralField; procedural_threshold then scales a pixel's
 * coordinates, shifts them by the warp, evaluates the pattern, blends in a second one and scales
 * its distance from 0.5 by the intensity. No state is kept between calls, so pixels can be
 * computed in any order.
 */
#include "effects/texture_print/dither_field.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"

namespace qv::effects {

namespace {

constexpr float kTau = 6.2831853071795864769f;
constexpr float kCos30 = 0.8660254f, kSin30 = 0.5f;
constexpr float kContourLevels = 5.0f;

float fract(float v) { return v - std::floor(v); }

// Unsigned wrap-around makes negative lattice coordinates valid input. The top 24 bits over 2^24
// fit a float exactly, so the result stays below 1: at most 16777215 / 16777216.
float hash01(std::int32_t ix, std::int32_t iy) {
  std::uint32_t h = std::uint32_t(ix) * 0x9E3779B9u ^ std::uint32_t(iy) * 0x85EBCA6Bu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return float(h >> 8) / 16777216.0f;
}

float value_noise(float px, float py) {
  // Flooring, unlike truncation, keeps tx and ty in 0..1 for negative coordinates too: -0.25 lies
  // in cell -1 at 0.75.
  const float fx = std::floor(px), fy = std::floor(py);
  const auto ix = std::int32_t(fx), iy = std::int32_t(fy);
  const float tx = px - fx, ty = py - fy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = hash01(ix, iy), b = hash01(ix + 1, iy), c = hash01(ix, iy + 1), d = hash01(ix + 1, iy + 1);
  const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
  return top + (bottom - top) * sy;
}

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

struct Distances {
  float d1 = 1e20f, d2 = 1e20f;
};

// Each unit cell owns one point, jittered by up to 0.28 and circling at radius 0.08, so it stays
// within 0.36 of the cell's centre on each axis. The search covers the 3 x 3 cells around the
// sample.
Distances cellular_distances(float px, float py, float phase) {
  const auto bx = std::int32_t(std::floor(px)), by = std::int32_t(std::floor(py));
  Distances d;
  for (std::int32_t j = -1; j <= 1; ++j)
    for (std::int32_t i = -1; i <= 1; ++i) {
      const std::int32_t ix = bx + i, iy = by + j;
      const float jx = hash01(ix, iy) - 0.5f, jy = hash01(ix + 37, iy - 17) - 0.5f;
      // The hash gives each cell its own starting angle, so the points do not move in step; a
      // phase change of 1 brings them all back.
      const float o = kTau * (phase + hash01(ix - 91, iy + 53));
      const float sx = float(ix) + 0.5f + jx * 0.56f + std::cos(o) * 0.08f;
      const float sy = float(iy) + 0.5f + jy * 0.56f + std::sin(o) * 0.08f;
      const float dist = std::sqrt((px - sx) * (px - sx) + (py - sy) * (py - sy));
      // The old nearest must move to d2 before d1 is overwritten.
      if (dist < d.d1)
        d.d2 = d.d1, d.d1 = dist;
      else if (dist < d.d2)
        d.d2 = dist;
    }
  return d;
}

struct Layer {
  std::uint32_t id;
  float inv, cos, sin, phase;
};

// The value is about 0..1. u and v are the coordinates turned by the layer's angle, and inv is the
// reciprocal of the scale in pixels. Patterns using polar() measure from the image centre and
// ignore the angle; luma matters to pattern 16 alone.
float layer_value(const ProceduralField& f, float x, float y, float luma, const Layer& l) {
  const float u = x * l.cos + y * l.sin, v = -x * l.sin + y * l.cos;
  const float inv = l.inv, ph = l.phase;
  auto polar = [&](float& r, float& theta) {
    const float dx = x - f.cx, dy = y - f.cy;
    r = std::sqrt(dx * dx + dy * dy);
    theta = std::atan2(dy, dx);
  };
  float r = 0, theta = 0;
  switch (l.id) {
    case 1:
      return 0.5f + 0.5f * std::sin(kTau * (u * inv + ph)) * std::sin(kTau * (v * inv + ph));
    case 2: {
      // Angle-sum formulas give the direction 30 degrees further on, without another sin or cos
      // call per pixel.
      const float c2 = l.cos * kCos30 - l.sin * kSin30, s2 = l.sin * kCos30 + l.cos * kSin30;
      const float u2 = x * c2 + y * s2;
      return 0.5f + 0.25f * (std::sin(kTau * (u * inv + ph)) + std::sin(kTau * (u2 * inv + ph)));
    }
    case 3:
      polar(r, theta);
      return 0.5f + 0.5f * std::sin(kTau * r * inv + theta + kTau * ph);
    case 4:
      polar(r, theta);
      // theta needs a whole-number factor, here 5 for five arms: atan2 jumps by a full turn at the
      // negative x axis, and a fraction would show a seam there.
      return 0.5f + 0.5f * std::sin(kTau * r * inv * 0.5f + 5 * theta + kTau * ph);
    case 5:
      polar(r, theta);
      return 0.5f + 0.5f * std::sin(kTau * (r * inv + ph));
    case 6:
      return fract(u * inv - ph);
    case 9:
      // The phase moves the sample round a unit circle in noise space, so phase 1 joins phase 0
      // without a jump.
      return value_noise(x * inv + std::cos(kTau * ph), y * inv + std::sin(kTau * ph));
    case 10: {
      const auto cu = std::int64_t(std::floor(u * inv + ph)), cv = std::int64_t(std::floor(v * inv + ph));
      // An odd negative sum leaves -1, not 1, so the test compares with 0.
      return (cu + cv) % 2 == 0 ? 0.25f : 0.75f;
    }
    case 11:
      return std::clamp(std::fabs(fract(u * inv + ph) - 0.5f) + std::fabs(fract(v * inv + ph) - 0.5f), 0.0f, 1.0f);
    case 12: {
      const float nx = x * inv + std::cos(kTau * ph), ny = y * inv + std::sin(kTau * ph);
      const float g = value_noise(nx, ny) * 0.6667f + value_noise(2 * nx, 2 * ny) * 0.3333f;
      // Folds the noise into five bands: g = 0.4 gives 2.0 and the value 1, g = 0.5 gives 2.5 and
      // the value 0.
      return std::clamp(std::fabs(fract(g * kContourLevels) - 0.5f) * 2, 0.0f, 1.0f);
    }
    case 13:
      return smoothstep(0.06f, 0.78f, cellular_distances(u * inv, v * inv, ph).d1);
    case 14: {
      const Distances d = cellular_distances(u * inv, v * inv, ph);
      // d2 - d1 falls to 0 where two points are equally near, so cell borders come out as 1 and
      // interiors as 0.
      return 1 - smoothstep(0.025f, 0.22f, std::clamp(d.d2 - d.d1, 0.0f, 1.0f));
    }
    case 15: {
      const float a = std::fabs(fract(u * inv + ph) - 0.5f);
      const float b = std::fabs(fract((0.5f * u + 0.8660254f * v) * inv + ph) - 0.5f);
      const float c = std::fabs(fract((-0.5f * u + 0.8660254f * v) * inv + ph) - 0.5f);
      return 1 - smoothstep(0.04f, 0.24f, std::min({a, b, c}) * 2);
    }
    case 16: {
      const float d1 = cellular_distances(u * inv, v * inv, ph).d1;
      const float ring = 0.5f + 0.5f * std::cos(kTau * (d1 * 3.25f - ph));
      // Dark pixels up to luma 0.30 get a flat 0.5, and the rings reach full depth at 0.88.
      const float gate = smoothstep(0.30f, 0.88f, std::clamp(luma, 0.0f, 1.0f));
      return 0.5f + (ring - 0.5f) * gate;
    }
    default:
      return 0.5f + 0.5f * std::sin(kTau * (u * inv + ph));
  }
}

float wrapped_phase(float p) {
  float v = p - std::trunc(p);
  return v < 0 ? v + 1 : v;
}

// NaN needs its own test because std::max(NaN, 1) returns NaN. Scales under one pixel count as
// one, so the result never exceeds 1.
float inverse_scale(float scale_px) { return std::isnan(scale_px) ? 1.0f : 1.0f / std::max(scale_px, 1.0f); }

float scale_px(float value, const std::string& unit, std::uint32_t width, std::uint32_t height) {
  // Percentages refer to the shorter side: 5 percent of 1920 x 1080 is 54 pixels.
  return is_percent_unit(unit) ? value * float(std::min(width, height)) / 100.0f : value;
}

float pixel_luma(const Bytes& image, std::uint32_t width, std::uint32_t height, std::int64_t i, std::int64_t j) {
  // Signed coordinates let callers ask for x - 1 at column 0; clamping then repeats the edge
  // pixel. The image must not be empty.
  const std::size_t x = std::size_t(std::clamp<std::int64_t>(i, 0, std::int64_t(width) - 1));
  const std::size_t y = std::size_t(std::clamp<std::int64_t>(j, 0, std::int64_t(height) - 1));
  const std::uint8_t* p = &image[(y * width + x) * 4];
  return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
}

}  // namespace

// The index in kNames is the case number in layer_value, so the two must change together. The
// blanks hold places 7 and 8, and an unknown name yields 0, the plain sine.
std::uint32_t pattern_id_by_name(std::string_view name) {
  constexpr std::string_view kNames[] = {
      "wave",        "sine",    "interference", "spiral",  "vortex",   "radial",      "scan",      "",          "",
      "value_noise", "checker", "diamond",      "contour", "cellular", "crystalline", "honeycomb", "peak_rings"};
  for (std::uint32_t i = 1; i < std::size(kNames); ++i)
    if (!kNames[i].empty() && name == kNames[i]) return i;
  return 0;
}

ProceduralField build_procedural_field(const DitherParameters& p, std::uint32_t width, std::uint32_t height,
                                       float coordinate_scale) {
  constexpr float kDeg = 0.017453292f;
  ProceduralField f;
  f.pattern_id = pattern_id_by_name(p.fieldPattern);
  f.inv_scale = inverse_scale(scale_px(p.fieldScale, p.fieldScaleUnit, width, height));
  f.coord_scale = std::max(coordinate_scale, 1.0f);
  f.cos = std::cos(p.fieldAngle * kDeg), f.sin = std::sin(p.fieldAngle * kDeg);
  f.intensity = std::clamp(p.fieldIntensity, 0.0f, 1.0f);
  f.phase = wrapped_phase(p.fieldPhase);
  f.warp_source = p.fieldWarpSource == "luma"       ? 1
                  : p.fieldWarpSource == "contrast" ? 2
                  : p.fieldWarpSource == "edge"     ? 3
                                                    : 0;
  f.warp_amount = std::clamp(p.fieldWarpAmount, 0.0f, 1.0f);
  const std::string& b = p.fieldBlendMode;
  f.blend_mode = b == "add" ? 1 : b == "multiply" ? 2 : b == "min" ? 3 : b == "max" ? 4 : b == "difference" ? 5 : 0;
  f.secondary_pattern_id = pattern_id_by_name(p.fieldSecondaryPattern);
  f.secondary_inv_scale = inverse_scale(scale_px(p.fieldSecondaryScale, p.fieldSecondaryScaleUnit, width, height));
  f.secondary_cos = std::cos(p.fieldSecondaryAngle * kDeg), f.secondary_sin = std::sin(p.fieldSecondaryAngle * kDeg);
  f.secondary_intensity = std::clamp(p.fieldSecondaryIntensity, 0.0f, 1.0f);
  f.secondary_phase = wrapped_phase(p.fieldSecondaryPhase);
  // The centre is in full-size pixels, matching the scaled coordinates: at width 800 and scale 4,
  // column 100 lands on 400.
  f.cx = float(width) * 0.5f, f.cy = float(height) * 0.5f;
  return f;
}

float procedural_threshold(const ProceduralField& f, std::uint32_t x, std::uint32_t y, float luma, const Bytes& image,
                           std::uint32_t width, std::uint32_t height) {
  float px = float(x) * f.coord_scale, py = float(y) * f.coord_scale;
  const float m = std::min(luma, 1.0f);
  if (f.warp_amount > 0 && f.warp_source != 0) {
    // Recovers the scale in pixels to limit the shift to three quarters of it: scale 4 and amount
    // 0.5 allow 1.5 pixels. The inner floor covers an inverse of 0 from an infinite scale.
    const float scale = std::max(1.0f / std::max(f.inv_scale, 0.000001f), 1.0f);
    const float max_shift = f.warp_amount * scale * 0.75f;
    if (f.warp_source == 1) {
      // Mid grey stays put, while black and white shift fully in opposite directions.
      const float s = (m - 0.5f) * 2;
      px += f.cos * s * max_shift, py += f.sin * s * max_shift;
    } else {
      const std::int64_t ix = x, iy = y;
      const float left = pixel_luma(image, width, height, ix - 1, iy);
      const float right = pixel_luma(image, width, height, ix + 1, iy);
      const float up = pixel_luma(image, width, height, ix, iy - 1);
      const float down = pixel_luma(image, width, height, ix, iy + 1);
      if (f.warp_source == 2) {
        const float l = luma;
        const float contrast = std::min(
            (std::fabs(l - left) + std::fabs(l - right) + std::fabs(l - up) + std::fabs(l - down)) * 0.5f, 1.0f);
        px += f.cos * contrast * max_shift, py += f.sin * contrast * max_shift;
      } else {
        const float ex = (right - left) * 0.5f, ey = (down - up) * 0.5f;
        const float mag = std::sqrt(ex * ex + ey * ey);
        // Flat areas have no direction to normalise. Elsewhere the shift points to the brighter
        // side and is full from a gradient of one third: 0.1 gives 0.3 of it.
        if (mag > 0.000001f) {
          const float s = std::min(3 * mag, 1.0f) * max_shift;
          px += ex / mag * s, py += ey / mag * s;
        }
      }
    }
  }
  float a = layer_value(f, px, py, m, {f.pattern_id, f.inv_scale, f.cos, f.sin, f.phase});
  if (f.blend_mode != 0 && f.secondary_intensity > 0) {
    const float b = layer_value(
        f, px, py, m,
        {f.secondary_pattern_id, f.secondary_inv_scale, f.secondary_cos, f.secondary_sin, f.secondary_phase});
    float op = 0;
    switch (f.blend_mode) {
      case 1:
        op = std::clamp(a + b - 0.5f, 0.0f, 1.0f);
        break;
      case 2:
        op = std::clamp(2 * a * b, 0.0f, 1.0f);
        break;
      case 3:
        op = std::min(a, b);
        break;
      case 4:
        op = std::max(a, b);
        break;
      default:
        op = std::fabs(a - b);
    }
    a = std::clamp(a + f.secondary_intensity * (op - a), 0.0f, 1.0f);
  }
  // Intensity 0 gives 0.5 everywhere; intensity 1 spans 0.001 to 0.999, short of both ends.
  return std::clamp(0.5f + 0.998f * f.intensity * (a - 0.5f), 0.0f, 1.0f);
}

}  // namespace qv::effects
