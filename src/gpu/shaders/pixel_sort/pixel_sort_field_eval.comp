#version 450
// The pixel sort's analytic field kernel: one chain entry (next, prev, pos, enable) per pixel.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel_sort_field_eval_params.glsl"
layout(std430, set = 0, binding = 2) buffer Field { uvec4 field[]; };

#include "pixel_sort_key.glsl"
#include "pixel_sort_field_analytic.glsl"
#define PS_DIRECTION(q) ps_analytic_direction(q)
#define PS_SNAP 1
#define PS_STAGNANT(x, y) (dot(ps_direction(vec2(float(x) + 0.5, float(y) + 0.5)), ps_direction(vec2(float(x) + 0.5, float(y) + 0.5))) < 1e-12)
#include "pixel_sort_field_walk.glsl"

void main() {
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  field[y * p.width + x] = ps_chain_entry(x, y);
}
