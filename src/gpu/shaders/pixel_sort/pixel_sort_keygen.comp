#version 450
// The pixel sort's key of every pixel, direction included, for the compare-swap passes.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer KeygenParams {
  uint n;
  int sort_mode;
  int inv;
  uint row_stride;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Values { uint values[]; };
layout(std430, set = 0, binding = 2) buffer Keys { int keys[]; };

#include "pixel_sort_key.glsl"

void main() {
  const uint i = gl_GlobalInvocationID.y * p.row_stride + gl_GlobalInvocationID.x;
  if (i >= p.n) return;
  keys[i] = p.inv * ps_match_mode(values[i], p.sort_mode);
}
