#version 450
// Translate: each output pixel centre through the inverse 3 x 3 matrix back onto the input, the
// whole taps resolved by the edge mode, then nearest (halves away from zero) or bilinear. The CPU
// twin is effects::translate_image_cpu, which holds the matrix in double precision.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer TranslateParams {
  uint input_width;
  uint input_height;
  uint output_width;
  uint output_height;
  uint boundary;       // 0 transparent, 1 clamp, 2 mirror, 3 tile
  uint interpolation;  // 1 nearest, else bilinear
  uint _pad0;
  uint _pad1;
  vec4 inv_row0;
  vec4 inv_row1;
  vec4 inv_row2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

// Far outside any picture stays far outside, and the conversion cannot overflow.
int whole(float v) { return int(clamp(v, -1.0e9, 1.0e9)); }

int euclid_mod(int c, int n) {
  int r = c % n;
  return r < 0 ? r + n : r;
}

// A whole coordinate against a side of n pixels, or -1 where the transparent edge leaves it out.
int resolve_edge(int c, int n) {
  if (c >= 0 && c < n) return c;
  if (p.boundary == 1u) return clamp(c, 0, n - 1);
  if (p.boundary == 2u) {
    int r = euclid_mod(c, max(2 * n, 1));
    return r >= n ? clamp(2 * n - 1 - r, 0, n - 1) : r;
  }
  if (p.boundary == 3u) return euclid_mod(c, n);
  return -1;
}

vec4 tap(int x, int y) {
  int rx = resolve_edge(x, int(p.input_width)), ry = resolve_edge(y, int(p.input_height));
  if (rx < 0 || ry < 0) return vec4(0.0);
  return unpack_rgba(in_pixels[uint(ry) * p.input_width + uint(rx)]);
}

void main() {
  uint ox = gl_GlobalInvocationID.x, oy = gl_GlobalInvocationID.y;
  if (ox >= p.output_width || oy >= p.output_height) return;
  uint at = oy * p.output_width + ox;
  precise float x = float(ox) + 0.5, y = float(oy) + 0.5;
  precise float w = p.inv_row2.x * x + p.inv_row2.y * y + p.inv_row2.z;
  precise float sx = (p.inv_row0.x * x + p.inv_row0.y * y + p.inv_row0.z) / w - 0.5;
  precise float sy = (p.inv_row1.x * x + p.inv_row1.y * y + p.inv_row1.z) / w - 0.5;
  // A point at infinity, or one that is no number, has no source.
  if (!(abs(w) >= 1e-12) || isnan(sx) || isnan(sy) || isinf(sx) || isinf(sy) || p.input_width == 0u ||
      p.input_height == 0u) {
    out_pixels[at] = 0u;
    return;
  }
  if (p.interpolation == 1u) {
    int rx = resolve_edge(whole(sign(sx) * floor(abs(sx) + 0.5)), int(p.input_width));
    int ry = resolve_edge(whole(sign(sy) * floor(abs(sy) + 0.5)), int(p.input_height));
    out_pixels[at] = rx < 0 || ry < 0 ? 0u : in_pixels[uint(ry) * p.input_width + uint(rx)];
    return;
  }
  float fx = floor(clamp(sx, -1.0e9, 1.0e9)), fy = floor(clamp(sy, -1.0e9, 1.0e9));
  precise float dx = sx - fx, dy = sy - fy;
  int x0 = whole(fx), y0 = whole(fy);
  vec4 a = tap(x0, y0), b = tap(x0 + 1, y0), c = tap(x0, y0 + 1), d = tap(x0 + 1, y0 + 1);
  precise vec4 top = a + (b - a) * dx, bottom = c + (d - c) * dx;
  precise vec4 v = top + (bottom - top) * dy;
  out_pixels[at] = pack_rgba(v);
}
