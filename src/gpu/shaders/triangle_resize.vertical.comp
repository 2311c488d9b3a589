#version 450
// Column pass: each output row's source rows weighted, summed unrounded into the scratch.
#extension GL_GOOGLE_include_directive : require
#include "triangle_resize.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= size.width || y >= size.out_height) return;
  uvec4 span = spans[y];
  uvec4 sum = uvec4(0u);
  for (uint i = 0u; i < span.z; ++i) {
    precise vec4 product = rgba(src[(span.x + i) * size.width + x]) * weights[span.y + i];
    sum = add_positive(sum, floatBitsToUint(product));
  }
  scratch[y * size.width + x] = uintBitsToFloat(sum);
}
