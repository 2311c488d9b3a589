#version 450
// Bluestein: the spectrum times the chirp's convolution spectrum.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "fft_axis.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, L = axis.fft_len;
  if (x >= L || y >= axis.rows) return;
  dst[y * L + x] = cmul(src[y * L + x], plan[L + axis.n + x].xy);
}
