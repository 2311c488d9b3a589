#version 450
// Nearest-neighbour resample: the source word under each output pixel centre, unchanged.
#extension GL_GOOGLE_include_directive : require
#include "resize.glsl"

void main() {
  uint ox = gl_GlobalInvocationID.x, oy = gl_GlobalInvocationID.y;
  if (ox >= p.out_width || oy >= p.out_height) return;
  precise float sx = float(p.in_width) / float(p.out_width);
  precise float sy = float(p.in_height) / float(p.out_height);
  uint x = min(uint(floor((float(ox) + 0.5) * sx)), p.in_width - 1u);
  uint y = min(uint(floor((float(oy) + 0.5) * sy)), p.in_height - 1u);
  out_pixels[oy * p.out_width + ox] = in_pixels[y * p.in_width + x];
}
