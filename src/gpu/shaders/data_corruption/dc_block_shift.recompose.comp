#version 450
// Every pixel offset by its block's running error; alpha unchanged.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "dc_block_shift.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint bx = min(x / p.block_size, p.blocks_x - 1u), by = min(y / p.block_size, p.blocks_y - 1u);
  ivec4 o = offsets[by * p.blocks_x + bx];
  uint v = in_pixels[y * p.width + x];
  uint outp = v & 0xFF000000u;
  for (int c = 0; c < 3; ++c) outp |= uint(clamp(int((v >> (8 * c)) & 0xFFu) + o[c], 0, 255)) << (8 * c);
  out_pixels[y * p.width + x] = outp;
}
