#version 450
// Pixel stretch: each pixel inverts the warp quad's Coons patch by Newton steps from several seeds
// (the largest v wins, so a fold's tip paints over its root) and, where covered, takes the base
// edge's colour at its u. The CPU twin is gpu::pixel_stretch_cpu, step for step in single precision.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer PixelStretchParams {
  uint width;
  uint height;
  float c00x, c00y, c10x, c10y, c01x, c01y, c11x, c11y;
  float v0h0x, v0h0y, v0h1x, v0h1y;
  float v1h0x, v1h0y, v1h1x, v1h1y;
  float u0h0x, u0h0y, u0h1x, u0h1y;
  float u1h0x, u1h0y, u1h1x, u1h1y;
  float base_nx, base_ny;
  float sample_offset_px;
  float extent;
  float feather_px;
  float band_px;
  uint band_taps;
  uint bilinear;
  uint self_overlap;
  uint twist_count;
  uint twist_smooth;
  float start_feather_px;
  float end_feather_px;
  uint _pad2;
  float twist_v[8];
  float twist_a[8];
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

vec2 cubic_at(vec2 p0, vec2 p1, vec2 p2, vec2 p3, float t) {
  precise float m = 1.0 - t;
  precise vec2 r = p0 * (m * m * m) + p1 * (3.0 * m * m * t) + p2 * (3.0 * m * t * t) + p3 * (t * t * t);
  return r;
}

vec2 cubic_slope(vec2 p0, vec2 p1, vec2 p2, vec2 p3, float t) {
  precise float m = 1.0 - t;
  precise vec2 r = (p1 - p0) * (3.0 * m * m) + (p2 - p1) * (6.0 * m * t) + (p3 - p2) * (3.0 * t * t);
  return r;
}

vec2 C00() { return vec2(p.c00x, p.c00y); }
vec2 C10() { return vec2(p.c10x, p.c10y); }
vec2 C01() { return vec2(p.c01x, p.c01y); }
vec2 C11() { return vec2(p.c11x, p.c11y); }
vec2 base_at(float u) { return cubic_at(C00(), vec2(p.v0h0x, p.v0h0y), vec2(p.v0h1x, p.v0h1y), C10(), u); }
vec2 base_slope(float u) { return cubic_slope(C00(), vec2(p.v0h0x, p.v0h0y), vec2(p.v0h1x, p.v0h1y), C10(), u); }
vec2 far_at(float u) { return cubic_at(C01(), vec2(p.v1h0x, p.v1h0y), vec2(p.v1h1x, p.v1h1y), C11(), u); }
vec2 far_slope(float u) { return cubic_slope(C01(), vec2(p.v1h0x, p.v1h0y), vec2(p.v1h1x, p.v1h1y), C11(), u); }
vec2 left_at(float v) { return cubic_at(C00(), vec2(p.u0h0x, p.u0h0y), vec2(p.u0h1x, p.u0h1y), C01(), v); }
vec2 left_slope(float v) { return cubic_slope(C00(), vec2(p.u0h0x, p.u0h0y), vec2(p.u0h1x, p.u0h1y), C01(), v); }
vec2 right_at(float v) { return cubic_at(C10(), vec2(p.u1h0x, p.u1h0y), vec2(p.u1h1x, p.u1h1y), C11(), v); }
vec2 right_slope(float v) { return cubic_slope(C10(), vec2(p.u1h0x, p.u1h0y), vec2(p.u1h1x, p.u1h1y), C11(), v); }

// S, dS/du and dS/dv of the plain patch.
void coons(float u, float v, out vec2 s, out vec2 du, out vec2 dv) {
  precise vec2 b0 = base_at(u), b1 = far_at(u), l = left_at(v), r = right_at(v);
  precise vec2 corners = C00() * ((1.0 - u) * (1.0 - v)) + C10() * (u * (1.0 - v)) + C01() * ((1.0 - u) * v) +
                         C11() * (u * v);
  precise vec2 ps = b0 * (1.0 - v) + b1 * v + l * (1.0 - u) + r * u - corners;
  precise vec2 pdu = base_slope(u) * (1.0 - v) + far_slope(u) * v - l + r -
                     ((C10() - C00()) * (1.0 - v) + (C11() - C01()) * v);
  precise vec2 pdv = b1 - b0 + left_slope(v) * (1.0 - u) + right_slope(v) * u -
                     ((C01() - C00()) * (1.0 - u) + (C11() - C10()) * u);
  s = ps;
  du = pdu;
  dv = pdv;
}

void twist_at(float v, out float angle, out float slope) {
  uint n = min(p.twist_count, 8u);
  angle = p.twist_a[0];
  slope = 0.0;
  if (v <= p.twist_v[0]) return;
  if (v >= p.twist_v[n - 1u]) {
    angle = p.twist_a[n - 1u];
    return;
  }
  for (uint k = 0u; k + 1u < n; ++k) {
    if (v > p.twist_v[k + 1u]) continue;
    precise float span = max(p.twist_v[k + 1u] - p.twist_v[k], 0.000001);
    precise float t = clamp((v - p.twist_v[k]) / span, 0.0, 1.0);
    precise float s = t, ds = 1.0;
    if (p.twist_smooth != 0u) {
      s = t * t * (3.0 - 2.0 * t);
      ds = 6.0 * t * (1.0 - t);
    }
    precise float delta = p.twist_a[k + 1u] - p.twist_a[k];
    angle = p.twist_a[k] + delta * s;
    slope = delta * ds / span;
    return;
  }
}

vec2 turn(vec2 a, float c, float s) {
  precise vec2 r = vec2(c * a.x - s * a.y, s * a.x + c * a.y);
  return r;
}

void twisted(float u, float v, out vec2 s, out vec2 du, out vec2 dv) {
  coons(u, v, s, du, dv);
  if (p.twist_count == 0u) return;
  float angle, slope;
  twist_at(v, angle, slope);
  float c = cos(angle), sn = sin(angle);
  precise vec2 spine = (left_at(v) + right_at(v)) * 0.5;
  precise vec2 spine_dv = (left_slope(v) + right_slope(v)) * 0.5;
  precise vec2 turned = turn(s - spine, c, sn);
  precise vec2 across = vec2(-turned.y, turned.x);
  precise vec2 tdv = spine_dv + turn(dv - spine_dv, c, sn) + across * slope;
  s = spine + turned;
  du = turn(du, c, sn);
  dv = tdv;
}

void patch_at(float u, float v, bool robust, out vec2 s, out vec2 du, out vec2 dv) {
  if (robust)
    twisted(u, v, s, du, dv);
  else
    coons(u, v, s, du, dv);
}

bool is_nan(float x) { return !(x <= 0.0 || x > 0.0); }

// True with the root in uv when Newton from the seed lands on the pixel within the patch.
bool newton(vec2 pt, vec2 seed, bool robust, out vec2 uv) {
  uv = vec2(0.0);
  float u = clamp(seed.x, 0.0, 1.0), v = clamp(seed.y, 0.0, 1.0);
  int steps = robust ? 16 : 12;
  vec2 s, du, dv;
  for (int i = 0; i < steps; ++i) {
    patch_at(u, v, robust, s, du, dv);
    precise vec2 r = s - pt;
    precise float rr = r.x * r.x + r.y * r.y;
    if (rr < 1e-6) break;
    precise float det = du.x * dv.y - du.y * dv.x;
    if (robust) {
      if (is_nan(det)) return false;
      det = det >= 0.0 ? max(det, 0.001) : min(det, -0.001);
    } else if (!(abs(det) >= 1e-9)) {
      return false;
    }
    precise float step_u = (r.x * dv.y - r.y * dv.x) / det;
    precise float step_v = (du.x * r.y - du.y * r.x) / det;
    u = u - step_u;
    v = v - step_v;
    if (is_nan(u) || is_nan(v)) return false;
    u = clamp(u, -0.5, 1.5);
    v = clamp(v, -0.5, 1.5);
  }
  patch_at(u, v, robust, s, du, dv);
  precise vec2 r = s - pt;
  precise float rr = r.x * r.x + r.y * r.y;
  if (!(rr < 1e-4) || u < -0.001 || u > 1.001 || v < -0.001 || v > 1.001) return false;
  uv = vec2(clamp(u, 0.0, 1.0), clamp(v, 0.0, 1.0));
  return true;
}

float cross2(vec2 a, vec2 b) {
  precise float r = a.x * b.y - a.y * b.x;
  return r;
}

vec2 bilinear_seed(vec2 pt) {
  precise vec2 e = C10() - C00(), f = C01() - C00(), g = C00() - C10() - C01() + C11(), h = pt - C00();
  precise float k2 = cross2(g, f), k1 = cross2(e, f) + cross2(h, g), k0 = cross2(h, e);
  precise float v = 0.5;
  if (abs(k2) < 1e-9) {
    if (abs(k1) >= 1e-9) v = -k0 / k1;
  } else {
    precise float disc = k1 * k1 - 4.0 * k0 * k2;
    if (disc >= 0.0) {
      precise float w = sqrt(disc);
      precise float a = (-k1 - w) / (2.0 * k2), b = (-k1 + w) / (2.0 * k2);
      v = abs(a - 0.5) <= abs(b - 0.5) ? a : b;
    }
  }
  precise float u = 0.5;
  precise float dx = e.x + g.x * v, dy = e.y + g.y * v;
  if (abs(dx) >= 1e-9)
    u = (h.x - f.x * v) / dx;
  else if (abs(dy) >= 1e-9)
    u = (h.y - f.y * v) / dy;
  return vec2(is_nan(u) ? 0.5 : u, is_nan(v) ? 0.5 : v);
}

float ramp(float x) {
  precise float t = is_nan(x) ? 0.0 : clamp(x, 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}

uint stretch_index(float f, uint n) {
  if (!(f > 0.0)) return 0u;
  if (f >= float(n - 1u)) return n - 1u;
  return uint(f);
}

vec4 premultiplied(uint x, uint y) {
  vec4 c = unpack_rgba(in_pixels[y * p.width + x]);
  precise float a = c.a / 255.0;
  precise vec4 r = vec4(c.r / 255.0 * a, c.g / 255.0 * a, c.b / 255.0 * a, a);
  return r;
}

vec4 strip_sample(vec2 at) {
  if (p.bilinear == 0u) return premultiplied(stretch_index(floor(at.x), p.width), stretch_index(floor(at.y), p.height));
  precise float fx = at.x - 0.5, fy = at.y - 0.5;
  float x0 = floor(fx), y0 = floor(fy);
  precise float tx = fx - x0, ty = fy - y0;
  if (!(tx >= 0.0 && tx <= 1.0)) tx = 0.0;
  if (!(ty >= 0.0 && ty <= 1.0)) ty = 0.0;
  uint xa = stretch_index(x0, p.width), xb = stretch_index(x0 + 1.0, p.width);
  uint ya = stretch_index(y0, p.height), yb = stretch_index(y0 + 1.0, p.height);
  vec4 a = premultiplied(xa, ya), b = premultiplied(xb, ya), c = premultiplied(xa, yb), d = premultiplied(xb, yb);
  precise vec4 top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  precise vec4 r = top + (bottom - top) * ty;
  return r;
}

uint stretch_byte(float c) {
  precise float v = c * 255.0 + 0.5;
  return v >= 0.0 ? uint(min(v, 255.0)) : 0u;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  uint source = in_pixels[i];
  out_pixels[i] = source;
  vec2 pt = vec2(float(x) + 0.5, float(y) + 0.5);
  bool robust = p.self_overlap != 0u;
  vec2 seed = bilinear_seed(pt);
  vec2 best;
  bool found = newton(pt, seed, robust, best);
  vec2 uv;
  if (robust) {
    const float us[4] = float[4](0.15, 0.4, 0.6, 0.85);
    const float vs[6] = float[6](0.08, 0.25, 0.42, 0.58, 0.75, 0.92);
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 6; ++b)
        if (newton(pt, vec2(us[a], vs[b]), robust, uv) && (!found || uv.y > best.y)) {
          best = uv;
          found = true;
        }
  } else {
    const float vs[4] = float[4](0.125, 0.375, 0.625, 0.875);
    for (int b = 0; b < 4; ++b)
      if (newton(pt, vec2(seed.x, vs[b]), robust, uv) && (!found || uv.y > best.y)) {
        best = uv;
        found = true;
      }
  }
  if (!found || best.y > p.extent) return;
  float u = best.x, v = best.y;
  vec2 s, du, dv;
  patch_at(u, v, robust, s, du, dv);
  precise float su = max(length(du), 0.001), sv = max(length(dv), 0.001);
  precise float side = min(u, 1.0 - u) * su, from_base = v * sv, to_cut = (p.extent - v) * sv;
  precise float alpha = min(min(ramp(side + 0.5), ramp(from_base + 0.5)), ramp(to_cut + 0.5));
  if (p.feather_px > 0.5) alpha = min(alpha, ramp(side / p.feather_px));
  if (p.start_feather_px > 0.5) alpha = min(alpha, ramp(from_base / p.start_feather_px));
  if (p.end_feather_px > 0.5) alpha = min(alpha, ramp(to_cut / p.end_feather_px));
  if (!(alpha > 0.0)) return;

  precise vec2 base = base_at(u) + vec2(p.base_nx, p.base_ny) * p.sample_offset_px;
  precise vec4 strip = vec4(0.0);
  if (p.band_taps <= 1u) {
    strip = strip_sample(base);
  } else {
    vec2 slope = base_slope(u);
    precise vec2 along = slope * (1.0 / max(length(slope), 0.000001));
    for (uint k = 0u; k < p.band_taps; ++k) {
      precise float t = -0.5 * p.band_px + p.band_px * float(k) / float(p.band_taps - 1u);
      strip += strip_sample(base + along * t);
    }
    strip *= 1.0 / float(p.band_taps);
  }
  vec4 own = premultiplied(x, y);
  precise vec4 mixed = own + (strip - own) * alpha;
  if (!(mixed.a > 0.0)) {
    out_pixels[i] = 0u;
    return;
  }
  out_pixels[i] = stretch_byte(mixed.r / mixed.a) | (stretch_byte(mixed.g / mixed.a) << 8) |
                  (stretch_byte(mixed.b / mixed.a) << 16) | (stretch_byte(mixed.a) << 24);
}
