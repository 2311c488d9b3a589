#version 450
// Each block line's running offset, from zero or from its carry, stored per block.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "dc_block_shift.glsl"

void main() {
  uint line = line_id();
  if (line >= p.block_n_lines) return;
  Sum64 off[3] = Sum64[3](Sum64(0u, 0), Sum64(0u, 0), Sum64(0u, 0));
  if (p.reset_each_row == 0u) off = load_carry(line);
  for (uint step = 0u; step < block_major_length(); ++step) {
    uint bx, by;
    if (!block_at(line, step, bx, by)) continue;
    ivec3 e = block_error(bx, by);
    for (int c = 0; c < 3; ++c) off[c] = add64(off[c], e[c]);
    offsets[by * p.blocks_x + bx] = ivec4(held_offset(off[0]), held_offset(off[1]), held_offset(off[2]), 0);
  }
}
