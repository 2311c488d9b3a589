#version 450
// One vector per block cell: the noise angle, or the edge flow at the cell's centre.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "data_mosh.glsl"

void main() {
  uint cx = gl_GlobalInvocationID.x, cy = gl_GlobalInvocationID.y;
  if (cx >= fp.cells_x || cy >= fp.cells_y) return;
  vec2 v;
  if (fp.mode == 1u) {
    precise float nx = float(cx) * fp.inv_scale + fp.flow_off_x, ny = float(cy) * fp.inv_scale + fp.flow_off_y;
    v = noise_flow(nx, ny, fp.noise_seed);
  } else {
    precise float px = float(cx) * fp.block_size + fp.block_size * 0.5, py = float(cy) * fp.block_size + fp.block_size * 0.5;
    v = edge_flow(int(min(px, float(fp.width - 1u))), int(min(py, float(fp.height - 1u))));
  }
  uint at = (cy * fp.cells_x + cx) * 2u;
  field[at] = v.x;
  field[at + 1u] = v.y;
}
