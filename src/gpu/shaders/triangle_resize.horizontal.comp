#version 450
// Row pass over the column sums, then the one rounding to 8 bits (halves up).
#extension GL_GOOGLE_include_directive : require
#include "triangle_resize.glsl"

uint round_channel(float sum) {
  float bounded = clamp(sum, 0.0, 255.0);
  float whole = floor(bounded);
  return uint(bounded - whole >= 0.5 ? whole + 1.0 : whole);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= size.out_width || y >= size.out_height) return;
  uvec4 span = spans[size.out_height + x];
  uvec4 sum = uvec4(0u);
  for (uint i = 0u; i < span.z; ++i) {
    precise vec4 product = scratch[y * size.width + span.x + i] * weights[span.y + i];
    sum = add_positive(sum, floatBitsToUint(product));
  }
  vec4 v = uintBitsToFloat(sum);
  dst[y * size.out_width + x] =
      round_channel(v.x) | (round_channel(v.y) << 8) | (round_channel(v.z) << 16) | (round_channel(v.w) << 24);
}
