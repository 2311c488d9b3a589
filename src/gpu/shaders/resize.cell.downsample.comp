#version 450
// Integer cell-block average, truncating, clipped at the right and bottom edges.
#extension GL_GOOGLE_include_directive : require
#include "resize.cell.glsl"

void main() {
  uint bx = gl_GlobalInvocationID.x, by = gl_GlobalInvocationID.y;
  if (bx >= p.out_width || by >= p.out_height) return;
  uint cell = max(p.cell, 1u);
  uint x_end = min(bx * cell + cell, p.in_width), y_end = min(by * cell + cell, p.in_height);
  uvec4 sum = uvec4(0u);
  uint n = 0u;
  for (uint y = by * cell; y < y_end; ++y)
    for (uint x = bx * cell; x < x_end; ++x) {
      uint w = in_pixels[y * p.in_width + x];
      sum += uvec4(w & 0xFFu, (w >> 8) & 0xFFu, (w >> 16) & 0xFFu, w >> 24);
      ++n;
    }
  uvec4 mean = sum / max(n, 1u);
  out_pixels[by * p.out_width + bx] = mean.r | (mean.g << 8) | (mean.b << 16) | (mean.a << 24);
}
