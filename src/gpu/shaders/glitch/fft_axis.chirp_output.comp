#version 450
// Bluestein: the inner inverse undone (1 / L) times the chirp, written transposed.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "fft_axis.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, L = axis.fft_len;
  if (x >= axis.n || y >= axis.rows) return;
  vec2 v = cmul(src[y * L + x], plan[L + x].xy) / float(L);
  dst[axis.channel * axis.n * axis.rows + x * axis.rows + y] = conj_if(v, axis.inverse != 0u);
}
