#version 450
// One invocation turns the line totals into exclusive prefix sums in line order.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
#include "dc_block_shift.glsl"

void main() {
  Sum64 sum[3] = Sum64[3](Sum64(0u, 0), Sum64(0u, 0), Sum64(0u, 0));
  for (uint line = 0u; line < p.block_n_lines; ++line) {
    Sum64 total[3] = load_carry(line);
    store_carry(line, sum);
    for (int c = 0; c < 3; ++c) sum[c] = add64(sum[c], total[c]);
  }
}
