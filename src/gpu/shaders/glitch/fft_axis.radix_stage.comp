#version 450
// One radix-2 Stockham stage of the Bluestein inner transform.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "fft_axis.glsl"

void main() {
  uint b = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, L = axis.fft_len, s = axis.stage;
  if (b >= L / 2u || y >= axis.rows) return;
  uint j = b / s, k = b % s;
  vec2 a = src[y * L + b], z = src[y * L + b + L / 2u];
  vec2 v = cmul(z, conj_if(root_at(k * (L / (2u * s))), axis.stage_inverse != 0u));
  dst[y * L + 2u * j * s + k] = a + v;
  dst[y * L + (2u * j + 1u) * s + k] = a - v;
}
