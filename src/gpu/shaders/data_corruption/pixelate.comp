#version 450
// Pixelate by the block's centre pixel.
#extension GL_GOOGLE_include_directive : require
#include "pixelate.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  out_pixels[y * p.width + x] = in_pixels[row_lut[y].centre * p.width + col_lut[x].centre];
}
