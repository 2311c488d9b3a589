#version 450
// Nearest broadcast of the cell colours, with the full-resolution alpha of the original.
#extension GL_GOOGLE_include_directive : require
#include "resize.cell.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.out_width || y >= p.out_height) return;
  uint cell = max(p.cell, 1u);
  uint sx = min(x / cell, p.in_width - 1u), sy = min(y / cell, p.in_height - 1u);
  uint i = y * p.out_width + x;
  out_pixels[i] = (in_pixels[sy * p.in_width + sx] & 0x00FFFFFFu) | (orig_pixels[i] & 0xFF000000u);
}
