#version 450
// Bluestein: one plane's rows times the chirp, zero-padded to the inner length.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "fft_axis.glsl"

void main() {
  uint i = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, L = axis.fft_len;
  if (i >= L || y >= axis.rows) return;
  vec2 z = vec2(0.0);
  if (i < axis.n)
    z = cmul(conj_if(src[axis.channel * axis.n * axis.rows + y * axis.n + i], axis.inverse != 0u), plan[L + i].xy);
  dst[y * L + i] = z;
}
