#version 450
// One step of every cell, read from the previous state only.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_diffusion_step.glsl"

layout(std430, set = 0, binding = 1) readonly buffer StateIn { vec2 state_in[]; };
layout(std430, set = 0, binding = 2) buffer StateOut { vec2 state_out[]; };

void main() {
  const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
  const int w = int(S.width), h = int(S.height);
  if (x >= w || y >= h) return;
  vec2 n[8];
  for (int k = 0; k < 8; ++k)
    n[k] = state_in[rd_boundary(y + RD_OY[k], h, S.boundary) * w + rd_boundary(x + RD_OX[k], w, S.boundary)];
  state_out[y * w + x] = rd_step_cell(x, y, state_in[y * w + x], n);
}
