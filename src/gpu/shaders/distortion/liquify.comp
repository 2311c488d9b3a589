#version 450
// Liquify: each anchor pushes, twirls, puckers or bloats the pixels near its centre with a
// Gaussian weight tapered to nothing at its cutoff; the summed displacement is resolved by the
// edge mode and sampled nearest or bilinearly. The CPU twin is effects::apply_liquify_effect.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer LiquifyParams {
  uint width;
  uint height;
  uint anchor_count;
  uint boundary;  // 0 clamp, 1 wrap, 2 mirror
  uint bilinear;
  uint _pad0;
  uint _pad1;
  uint _pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };
struct Anchor {
  uvec4 kind_meta;        // x: 0 forward warp, 1 twirl, 2 pucker, 3 bloat
  vec4 center_push;       // cx, cy, push x, push y
  vec4 strength_params;   // strength, 1 / (2 sigma^2), taper start^2, cutoff^2
};
layout(std430, set = 0, binding = 3) readonly buffer Anchors { Anchor anchors[]; };

#include "pixel.glsl"

// One that is no number (an overflowed displacement) reads the first pixel.
float edge(float c, float n) {
  if (n <= 0.0) return 0.0;
  precise float r = c;
  if (p.boundary == 1u) {
    precise float m = c - floor(c / n) * n;
    r = m >= n ? 0.0 : m;
  } else if (p.boundary == 2u) {
    precise float m = c - floor(c / (2.0 * n)) * (2.0 * n);
    r = m < n ? m : clamp(2.0 * n - 1.0 - m, 0.0, n - 1.0);
  } else {
    r = clamp(c, 0.0, n - 1.0);
  }
  return isnan(r) || isinf(r) ? 0.0 : r;
}

uint fetch(uint x, uint y) { return in_pixels[y * p.width + x]; }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  precise float px = float(x), py = float(y);
  precise float ddx = 0.0, ddy = 0.0;
  for (uint i = 0u; i < p.anchor_count; ++i) {
    Anchor a = anchors[i];
    precise float dx = px - a.center_push.x, dy = py - a.center_push.y;
    precise float d2 = dx * dx + dy * dy;
    float taper = a.strength_params.z, cutoff = a.strength_params.w;
    if (d2 > cutoff) continue;
    precise float w = exp(-d2 * a.strength_params.y);
    if (d2 > taper) {
      precise float t = clamp((d2 - taper) / max(cutoff - taper, 1e-6), 0.0, 1.0);
      w *= 1.0 - t * t * (3.0 - 2.0 * t);
    }
    float strength = a.strength_params.x;
    uint kind = a.kind_meta.x;
    if (kind == 0u) {
      ddx -= a.center_push.z * w;
      ddy -= a.center_push.w * w;
    } else if (kind == 1u) {
      precise float th = strength * w;
      float c = cos(th), s = sin(th);
      ddx += c * dx - s * dy - dx;
      ddy += s * dx + c * dy - dy;
    } else if (kind == 2u) {
      ddx += dx * strength * w;
      ddy += dy * strength * w;
    } else if (kind == 3u) {
      ddx -= dx * strength * w;
      ddy -= dy * strength * w;
    }
  }
  float wf = float(p.width), hf = float(p.height);
  precise float sx = edge(px + ddx, wf), sy = edge(py + ddy, hf);
  uint x0 = uint(clamp(floor(sx), 0.0, wf - 1.0)), y0 = uint(clamp(floor(sy), 0.0, hf - 1.0));
  uint at = y * p.width + x;
  if (p.bilinear == 0u) {
    out_pixels[at] = fetch(x0, y0);
    return;
  }
  uint x1 = min(x0 + 1u, p.width - 1u), y1 = min(y0 + 1u, p.height - 1u);
  precise float fx = clamp(sx - float(x0), 0.0, 1.0), fy = clamp(sy - float(y0), 0.0, 1.0);
  vec4 p00 = unpack_rgba(fetch(x0, y0)), p10 = unpack_rgba(fetch(x1, y0)), p01 = unpack_rgba(fetch(x0, y1)),
       p11 = unpack_rgba(fetch(x1, y1));
  precise vec4 v = (p00 * (1.0 - fx) + p10 * fx) * (1.0 - fy) + (p01 * (1.0 - fx) + p11 * fx) * fy;
  out_pixels[at] = pack_rgba(v);
}
