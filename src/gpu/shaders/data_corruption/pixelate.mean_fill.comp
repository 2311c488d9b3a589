#version 450
// Every pixel takes its block's mean.
#extension GL_GOOGLE_include_directive : require
#include "pixelate.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  AxisCell col = col_lut[x], row = row_lut[y];
  bool empty = col.hi <= col.lo || row.hi <= row.lo;
  out_pixels[y * p.width + x] = empty ? 0u : block_colours[row.span_start * p.width + col.span_start];
}
