#version 450
// One vector per pixel: the noise angle, or the edge flow.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "bloom_mosh.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= fp.width || y >= fp.height) return;
  vec2 v;
  if (fp.mode == 1u) {
    precise float nx = float(x) * fp.inv_scale + fp.flow_off_x, ny = float(y) * fp.inv_scale + fp.flow_off_y;
    v = noise_flow(nx, ny, fp.noise_seed);
  } else {
    v = edge_flow(int(x), int(y));
  }
  uint at = (y * fp.width + x) * 2u;
  field[at] = v.x;
  field[at + 1u] = v.y;
}
