#version 450
// The three rebuilt planes, clamped to bytes, with the source alpha.
#extension GL_GOOGLE_include_directive : require
#include "wavelet_smear.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= G.width || y >= G.height || gl_GlobalInvocationID.z != 0u) return;
  uint at = y * G.width + x, plane = G.width * G.height;
  uint word = in_pixels[at] & 0xFF000000u;
  for (uint c = 0u; c < 3u; ++c) {
    int v = PP.in_is_a != 0u ? buf_a[c * plane + at] : buf_b[c * plane + at];
    word |= uint(clamp(v, 0, 255)) << (8u * c);
  }
  out_pixels[at] = word;
}
