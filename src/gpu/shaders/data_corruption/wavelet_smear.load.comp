#version 450
// The source's colour bytes into the first scratch plane set.
#extension GL_GOOGLE_include_directive : require
#include "wavelet_smear.glsl"

void main() {
  uint x, y;
  if (!plane_cell(x, y)) return;
  buf_a[plane_base() + y * G.width + x] = int((in_pixels[y * G.width + x] >> (8u * gl_GlobalInvocationID.z)) & 0xFFu);
}
