#version 450
// The mean of each block, computed once by the invocation at the block's first pixel. The host
// keeps every block under 2^32 / 255 pixels, so the 32-bit sums cannot wrap.
#extension GL_GOOGLE_include_directive : require
#include "pixelate.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  AxisCell col = col_lut[x], row = row_lut[y];
  if (x != col.span_start || y != row.span_start) return;
  uint at = y * p.width + x;
  if (col.hi <= col.lo || row.hi <= row.lo) {
    block_colours[at] = 0u;
    return;
  }
  uvec4 sum = uvec4(0u);
  for (uint j = row.lo; j < row.hi; ++j)
    for (uint i = col.lo; i < col.hi; ++i) {
      uint v = in_pixels[j * p.width + i];
      sum += uvec4(v & 0xFFu, (v >> 8) & 0xFFu, (v >> 16) & 0xFFu, v >> 24);
    }
  uint count = (col.hi - col.lo) * (row.hi - row.lo);
  uvec4 m = sum / count;
  block_colours[at] = m.r | (m.g << 8) | (m.b << 16) | (m.a << 24);
}
