/*
 * Stretches the pixels along one edge of a curved four-sided patch across its surface, on the CPU
 * or by recording a GPU pass. The CPU path inverts the patch for each pixel: bilinear_seed gives a
 * starting guess, newton refines it to (u, v), and stretch_pixel keeps the solution with the
 * largest v. u then selects the point on the base curve to sample, while both coordinates give the
 * distances to the borders that fade the result.
 */
#include "gpu/glitch/pixel_stretch_kernel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace stretch_twin {

using P2 = StretchPoint;

P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator*(P2 a, float s) { return {a.x * s, a.y * s}; }
float dot2(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
float cross2(P2 a, P2 b) { return a.x * b.y - a.y * b.x; }
float length2(P2 a) { return std::sqrt(dot2(a, a)); }

struct Cubic {
  P2 p0, p1, p2, p3;
};

P2 cubic_at(const Cubic& c, float t) {
  const float m = 1.0f - t;
  return c.p0 * (m * m * m) + c.p1 * (3.0f * m * m * t) + c.p2 * (3.0f * m * t * t) + c.p3 * (t * t * t);
}

// The derivative is not normalised, and it is zero at an end whose handle coincides with it, so
// its length needs a floor before it divides anything.
P2 cubic_slope(const Cubic& c, float t) {
  const float m = 1.0f - t;
  return (c.p1 - c.p0) * (3.0f * m * m) + (c.p2 - c.p1) * (6.0f * m * t) + (c.p3 - c.p2) * (3.0f * t * t);
}

struct Patch {
  P2 c00, c10, c01, c11;
  // base runs along v = 0, far along v = 1, left along u = 0 and right along u = 1. Neighbouring
  // curves share their corner points, which coons relies on.
  Cubic base, far, left, right;
};

Patch patch_of(const PixelStretchParams& m) {
  const P2 c00{m.c00x, m.c00y}, c10{m.c10x, m.c10y}, c01{m.c01x, m.c01y}, c11{m.c11x, m.c11y};
  return {c00,
          c10,
          c01,
          c11,
          {c00, {m.v0h0x, m.v0h0y}, {m.v0h1x, m.v0h1y}, c10},
          {c01, {m.v1h0x, m.v1h0y}, {m.v1h1x, m.v1h1y}, c11},
          {c00, {m.u0h0x, m.u0h0y}, {m.u0h1x, m.u0h1y}, c01},
          {c10, {m.u1h0x, m.u1h0y}, {m.u1h1x, m.u1h1y}, c11}};
}

// The patch's point with both derivatives.
struct PatchSample {
  P2 s, du, dv;
};

PatchSample coons(const Patch& q, float u, float v) {
  // Blending the opposite curves in u and in v counts the corners twice, so their bilinear blend
  // is subtracted. At u = 0 the base and far terms cancel against it and the left curve remains.
  const P2 b0 = cubic_at(q.base, u), b1 = cubic_at(q.far, u), l = cubic_at(q.left, v), r = cubic_at(q.right, v);
  const P2 corners =
      q.c00 * ((1.0f - u) * (1.0f - v)) + q.c10 * (u * (1.0f - v)) + q.c01 * ((1.0f - u) * v) + q.c11 * (u * v);
  const P2 s = b0 * (1.0f - v) + b1 * v + l * (1.0f - u) + r * u - corners;
  const P2 du = cubic_slope(q.base, u) * (1.0f - v) + cubic_slope(q.far, u) * v - l + r -
                ((q.c10 - q.c00) * (1.0f - v) + (q.c11 - q.c01) * v);
  const P2 dv = b1 - b0 + cubic_slope(q.left, v) * (1.0f - u) + cubic_slope(q.right, v) * u -
                ((q.c01 - q.c00) * (1.0f - u) + (q.c11 - q.c10) * u);
  return {s, du, dv};
}

// The twist angle at v and its slope: linear (or smoothstep) between stops, held past the ends.
void twist_at(const PixelStretchParams& m, float v, float& angle, float& slope) {
  // The count must be at least 1, since n - 1 would wrap; twisted returns before calling this with
  // none. At most eight stops are read.
  const uint32_t n = std::min<uint32_t>(m.twist_count, 8);
  angle = m.twist_a[0], slope = 0.0f;
  if (v <= m.twist_v[0]) return;
  if (v >= m.twist_v[n - 1]) {
    angle = m.twist_a[n - 1];
    return;
  }
  for (uint32_t k = 0; k + 1 < n; ++k) {
    if (v > m.twist_v[k + 1]) continue;
    const float span = std::max(m.twist_v[k + 1] - m.twist_v[k], 0.000001f);
    const float t = std::clamp((v - m.twist_v[k]) / span, 0.0f, 1.0f);
    float s = t, ds = 1.0f;
    if (m.twist_smooth != 0) s = t * t * (3.0f - 2.0f * t), ds = 6.0f * t * (1.0f - t);
    const float delta = m.twist_a[k + 1] - m.twist_a[k];
    angle = m.twist_a[k] + delta * s;
    // Chain rule back to v: stops at 0.2 and 0.6 with angles 0 and 1, smoothed at v = 0.3, give t
    // = 0.25, angle 0.15625 and slope 1.125 / 0.4 = 2.8125.
    slope = delta * ds / span;
    return;
  }
}

// The patch turned about its spine, the middle of its two sides, by the twist at v.
PatchSample twisted(const PixelStretchParams& m, const Patch& q, float u, float v) {
  const PatchSample plain = coons(q, u, v);
  if (m.twist_count == 0) return plain;
  float angle = 0, slope = 0;
  twist_at(m, v, angle, slope);
  const float c = std::cos(angle), s = std::sin(angle);
  const auto turn = [&](P2 a) { return P2{c * a.x - s * a.y, s * a.x + c * a.y}; };
  const P2 spine = (cubic_at(q.left, v) + cubic_at(q.right, v)) * 0.5f;
  const P2 spine_dv = (cubic_slope(q.left, v) + cubic_slope(q.right, v)) * 0.5f;
  const P2 arm = plain.s - spine, turned = turn(arm);
  const P2 across{-turned.y, turned.x};
  // The spine does not depend on u, so du is just rotated. dv adds the spine's own motion, the
  // rotated change of the arm, and the turning itself: a quarter turn of the arm times the angle's
  // slope.
  return {spine + turned, turn(plain.du), spine_dv + turn(plain.dv - spine_dv) + across * slope};
}

struct Root {
  bool ok = false;
  float u = 0, v = 0;
};

// Solves patch(u, v) = p from one start. The robust variant follows the twisted patch for up to 16
// steps; the other uses the plain patch, so a twist has no effect without self_overlap.
Root newton(const PixelStretchParams& m, const Patch& q, P2 p, float u, float v, bool robust) {
  u = std::clamp(u, 0.0f, 1.0f), v = std::clamp(v, 0.0f, 1.0f);
  const int steps = robust ? 16 : 12;
  for (int i = 0; i < steps; ++i) {
    const PatchSample at = robust ? twisted(m, q, u, v) : coons(q, u, v);
    const P2 r = at.s - p;
    if (dot2(r, r) < 1e-6f) break;
    float det = cross2(at.du, at.dv);
    if (robust) {
      // A floor that keeps the sign lets the robust search go on where the patch folds. The plain
      // search gives up instead, and its negated test catches NaN too.
      det = det >= 0.0f ? std::max(det, 0.001f) : std::min(det, -0.001f);
    } else if (!(std::abs(det) >= 1e-9f)) {
      return {};
    }
    const float step_u = (r.x * at.dv.y - r.y * at.dv.x) / det, step_v = (at.du.x * r.y - at.du.y * r.x) / det;
    u = std::clamp(u - step_u, -0.5f, 1.5f), v = std::clamp(v - step_v, -0.5f, 1.5f);
    if (std::isnan(u) || std::isnan(v)) return {};
  }
  // The loop may have run out of steps, so the point is evaluated again and accepted within 0.01
  // pixels. Overshoot of up to 0.001 in u or v is clamped.
  const P2 r = (robust ? twisted(m, q, u, v) : coons(q, u, v)).s - p;
  if (!(dot2(r, r) < 1e-4f) || u < -0.001f || u > 1.001f || v < -0.001f || v > 1.001f) return {};
  return {true, std::clamp(u, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f)};
}

// The inverse of the corners' bilinear quad, a starting point for the patch's own inversion.
P2 bilinear_seed(const Patch& q, P2 p) {
  // With h = e u + f v + g u v, eliminating u leaves k2 v^2 + k1 v + k0 = 0. For a parallelogram
  // with e = (100, 0), f = (0, 50) and h = (25, 10), k2 is 0, k1 is 5000 and k0 is -1000, so v =
  // 0.2 and u = 0.25.
  const P2 e = q.c10 - q.c00, f = q.c01 - q.c00, g = q.c00 - q.c10 - q.c01 + q.c11, h = p - q.c00;
  const float k2 = cross2(g, f), k1 = cross2(e, f) + cross2(h, g), k0 = cross2(h, e);
  float v = 0.5f;
  if (std::abs(k2) < 1e-9f) {
    if (std::abs(k1) >= 1e-9f) v = -k0 / k1;
  } else {
    const float disc = k1 * k1 - 4.0f * k0 * k2;
    if (disc >= 0.0f) {
      const float w = std::sqrt(disc);
      const float a = (-k1 - w) / (2.0f * k2), b = (-k1 + w) / (2.0f * k2);
      v = std::abs(a - 0.5f) <= std::abs(b - 0.5f) ? a : b;
    }
  }
  float u = 0.5f;
  const float dx = e.x + g.x * v, dy = e.y + g.y * v;
  if (std::abs(dx) >= 1e-9f)
    u = (h.x - f.x * v) / dx;
  else if (std::abs(dy) >= 1e-9f)
    u = (h.y - f.y * v) / dy;
  // The clamp in newton would let NaN through, so the middle replaces it here.
  return {std::isnan(u) ? 0.5f : u, std::isnan(v) ? 0.5f : v};
}

float ramp(float x) {
  const float t = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// A column or row index: no number and anything below the first is the first, past the last the
// last, so no cast sees a value it cannot take.
uint32_t stretch_index(float f, uint32_t n) {
  if (!(f > 0.0f)) return 0;
  if (f >= float(n - 1)) return n - 1;
  return uint32_t(f);
}

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Premultiplying keeps the colour of transparent pixels from bleeding into averages and blends.
Rgba premultiplied(const uint8_t* in, const PixelStretchParams& m, uint32_t x, uint32_t y) {
  const uint8_t* s = in + (size_t(y) * m.width + x) * 4;
  const float a = float(s[3]) / 255.0f;
  return {float(s[0]) / 255.0f * a, float(s[1]) / 255.0f * a, float(s[2]) / 255.0f * a, a};
}

Rgba strip_sample(const PixelStretchParams& m, const uint8_t* in, P2 at) {
  if (m.bilinear == 0)
    return premultiplied(in, m, stretch_index(std::floor(at.x), m.width), stretch_index(std::floor(at.y), m.height));
  // Pixel centres lie at .5, so 10.75 becomes 10.25: pixels 10 and 11, with weight 0.25 on the
  // latter.
  const float fx = at.x - 0.5f, fy = at.y - 0.5f;
  const float x0 = std::floor(fx), y0 = std::floor(fy);
  float tx = fx - x0, ty = fy - y0;
  if (!(tx >= 0.0f && tx <= 1.0f)) tx = 0.0f;
  if (!(ty >= 0.0f && ty <= 1.0f)) ty = 0.0f;
  const uint32_t xa = stretch_index(x0, m.width), xb = stretch_index(x0 + 1.0f, m.width);
  const uint32_t ya = stretch_index(y0, m.height), yb = stretch_index(y0 + 1.0f, m.height);
  const Rgba a = premultiplied(in, m, xa, ya), b = premultiplied(in, m, xb, ya), c = premultiplied(in, m, xa, yb),
             d = premultiplied(in, m, xb, yb);
  const auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
  const auto mix2 = [&](float pa, float pb, float pc, float pd) {
    return lerp(lerp(pa, pb, tx), lerp(pc, pd, tx), ty);
  };
  return {mix2(a.r, b.r, c.r, d.r), mix2(a.g, b.g, c.g, d.g), mix2(a.b, b.b, c.b, d.b), mix2(a.a, b.a, c.a, d.a)};
}

uint8_t stretch_byte(float c) {
  // Adding 0.5 rounds to nearest, so 0.5 gives 128. NaN fails the comparison below and yields 0.
  const float v = c * 255.0f + 0.5f;
  return v >= 0.0f ? uint8_t(std::min(v, 255.0f)) : 0;
}

void stretch_pixel(const PixelStretchParams& m, const Patch& q, const uint8_t* in, uint32_t x, uint32_t y,
                   uint8_t* out) {
  const uint8_t* src = in + (size_t(y) * m.width + x) * 4;
  // The source pixel is the default, so the early returns before the blend leave it unchanged.
  std::copy(src, src + 4, out);
  const P2 p{float(x) + 0.5f, float(y) + 0.5f};
  const bool robust = m.self_overlap != 0;
  const P2 seed = bilinear_seed(q, p);
  Root best = newton(m, q, p, seed.x, seed.y, robust);
  const auto consider = [&](float u, float v) {
    const Root r = newton(m, q, p, u, v, robust);
    // Where the sheet covers a pixel more than once, the solution with the larger v wins.
    if (r.ok && (!best.ok || r.v > best.v)) best = r;
  };
  if (robust) {
    for (float u : {0.15f, 0.4f, 0.6f, 0.85f})
      for (float v : {0.08f, 0.25f, 0.42f, 0.58f, 0.75f, 0.92f}) consider(u, v);
  } else {
    for (float v : {0.125f, 0.375f, 0.625f, 0.875f}) consider(seed.x, v);
  }
  if (!best.ok || best.v > m.extent) return;
  const float u = best.u, v = best.v;
  const PatchSample at = robust ? twisted(m, q, u, v) : coons(q, u, v);
  // The lengths of the derivatives turn distances in u and v into approximate pixels: u = 0.02
  // with a length of 200 is 4 pixels from the side, and a feather of 8 then gives ramp(0.5) = 0.5.
  const float su = std::max(length2(at.du), 0.001f), sv = std::max(length2(at.dv), 0.001f);
  const float side = std::min(u, 1.0f - u) * su, from_base = v * sv, to_cut = (m.extent - v) * sv;
  // Coverage is 0.5 on the border itself and reaches 1 half a pixel inside, which smooths the edge
  // even without feathering.
  float alpha = std::min({ramp(side + 0.5f), ramp(from_base + 0.5f), ramp(to_cut + 0.5f)});
  if (m.feather_px > 0.5f) alpha = std::min(alpha, ramp(side / m.feather_px));
  if (m.start_feather_px > 0.5f) alpha = std::min(alpha, ramp(from_base / m.start_feather_px));
  if (m.end_feather_px > 0.5f) alpha = std::min(alpha, ramp(to_cut / m.end_feather_px));
  if (!(alpha > 0.0f)) return;

  // The sample point depends on u alone, so the same colour runs along v and forms the streak.
  const P2 base = cubic_at(q.base, u) + P2{m.base_nx, m.base_ny} * m.sample_offset_px;
  Rgba strip;
  if (m.band_taps <= 1) {
    strip = strip_sample(m, in, base);
  } else {
    const P2 slope = cubic_slope(q.base, u);
    const P2 along = slope * (1.0f / std::max(length2(slope), 0.000001f));
    for (uint32_t k = 0; k < m.band_taps; ++k) {
      // Five taps over 8 pixels land at -4, -2, 0, 2 and 4 along the curve. A single tap took the
      // other branch, so the divisor is not zero.
      const float t = -0.5f * m.band_px + m.band_px * float(k) / float(m.band_taps - 1);
      const Rgba s = strip_sample(m, in, base + along * t);
      strip.r += s.r, strip.g += s.g, strip.b += s.b, strip.a += s.a;
    }
    const float n = 1.0f / float(m.band_taps);
    strip.r *= n, strip.g *= n, strip.b *= n, strip.a *= n;
  }
  const Rgba own = premultiplied(in, m, x, y);
  const auto toward = [&](float a, float b) { return a + (b - a) * alpha; };
  const Rgba mixed{toward(own.r, strip.r), toward(own.g, strip.g), toward(own.b, strip.b), toward(own.a, strip.a)};
  // A fully transparent mix has no colour to recover, and the division by alpha below needs a
  // positive value.
  if (!(mixed.a > 0.0f)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  out[0] = stretch_byte(mixed.r / mixed.a), out[1] = stretch_byte(mixed.g / mixed.a);
  out[2] = stretch_byte(mixed.b / mixed.a), out[3] = stretch_byte(mixed.a);
}

}  // namespace stretch_twin

// Evaluates the plain patch: twist settings in the parameters do not affect this point or the two
// derivatives below.
StretchPoint stretch_patch_point(const PixelStretchParams& params, float u, float v) {
  return stretch_twin::coons(stretch_twin::patch_of(params), u, v).s;
}
StretchPoint coons_patch_du(const PixelStretchParams& params, float u, float v) {
  return stretch_twin::coons(stretch_twin::patch_of(params), u, v).du;
}
StretchPoint coons_patch_dv(const PixelStretchParams& params, float u, float v) {
  return stretch_twin::coons(stretch_twin::patch_of(params), u, v).dv;
}

Result<GpuLayerBuffer> dispatch_pixel_stretch_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const PixelStretchParams& params,
                                                     const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.pixel_stretch";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  return record_picture_pass(pipelines, ctx, encoder, prefix, params, {input, nullptr});
}

// `out` must not overlap `in`, because a pixel may sample others that another thread has already
// written. Each task writes its own rows and shares the patch read-only.
void pixel_stretch_cpu(const PixelStretchParams& params, const uint8_t* in, uint8_t* out) {
  const stretch_twin::Patch q = stretch_twin::patch_of(params);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, params.height), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t y = r.begin(); y < r.end(); ++y)
      for (uint32_t x = 0; x < params.width; ++x)
        stretch_twin::stretch_pixel(params, q, in, x, y, out + (size_t(y) * params.width + x) * 4);
  });
}

}  // namespace qv::gpu
