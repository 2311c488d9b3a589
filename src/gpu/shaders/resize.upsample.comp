#version 450
// Bilinear upsample from pixel centres, taps clamped at the edges.
#extension GL_GOOGLE_include_directive : require
#include "resize.glsl"

void main() {
  uint ox = gl_GlobalInvocationID.x, oy = gl_GlobalInvocationID.y;
  if (ox >= p.out_width || oy >= p.out_height) return;
  precise float sx = float(p.in_width) / float(p.out_width);
  precise float sy = float(p.in_height) / float(p.out_height);
  precise float fx = (float(ox) + 0.5) * sx - 0.5;
  precise float fy = (float(oy) + 0.5) * sy - 0.5;
  float bx = floor(fx), by = floor(fy);
  int last_x = int(p.in_width) - 1, last_y = int(p.in_height) - 1;
  uint x0 = uint(clamp(int(bx), 0, last_x)), x1 = uint(clamp(int(bx) + 1, 0, last_x));
  uint y0 = uint(clamp(int(by), 0, last_y)), y1 = uint(clamp(int(by) + 1, 0, last_y));
  precise float tx = fx - bx;
  precise float ty = fy - by;
  vec4 a = texel(x0, y0), b = texel(x1, y0), c = texel(x0, y1), d = texel(x1, y1);
  precise vec4 top = a + (b - a) * tx;
  precise vec4 bot = c + (d - c) * tx;
  precise vec4 v = top + (bot - top) * ty;
  out_pixels[oy * p.out_width + ox] = pack_rgba(v);
}
