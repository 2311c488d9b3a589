#version 450
// Two scalar masks of one size into one: the larger, the smaller, or the first less the second
// floored at 0 (any other mode subtracts).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "mask_pipeline.glsl"
layout(std430, set = 0, binding = 1) readonly buffer MaskA { float mask_a[]; };
layout(std430, set = 0, binding = 2) readonly buffer MaskB { float mask_b[]; };
layout(std430, set = 0, binding = 3) buffer MaskOut { float mask_out[]; };

const uint COMBINE_MAX = 1u, COMBINE_MIN = 2u;

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float a = mask_a[i], b = mask_b[i];
  precise float v = p.mode == COMBINE_MAX ? max(a, b) : p.mode == COMBINE_MIN ? min(a, b) : max(a - b, 0.0);
  mask_out[i] = clamp(v, 0.0, 1.0);
}
