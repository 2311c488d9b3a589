#version 450
// Four steps a dispatch from workgroup memory: a 24 x 24 tile (the 16 x 16 cells and four cells
// of halo) stepped on shrinking regions. After each inner step a halo cell outside the grid takes
// the value of the cell the boundary rule maps it to, as a lookup at the next step would, so the
// four steps equal four single ones. Not for wrap, whose partner cells lie outside the tile.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_diffusion_step.glsl"

layout(std430, set = 0, binding = 1) readonly buffer StateIn { vec2 state_in[]; };
layout(std430, set = 0, binding = 2) buffer StateOut { vec2 state_out[]; };

const int TILE = 24;
const int HALO = 4;
shared vec2 tile_a[TILE * TILE];
shared vec2 tile_b[TILE * TILE];

// The tile index of the cell a grid coordinate maps to, or -1 when it lies outside the tile.
int mapped_tile_index(int gx, int gy, int ox, int oy) {
  const int mx = rd_boundary(gx, int(S.width), S.boundary) - ox;
  const int my = rd_boundary(gy, int(S.height), S.boundary) - oy;
  if (mx < 0 || my < 0 || mx >= TILE || my >= TILE) return -1;
  return my * TILE + mx;
}

void main() {
  const int w = int(S.width), h = int(S.height);
  const int ox = int(gl_WorkGroupID.x) * 16 - HALO, oy = int(gl_WorkGroupID.y) * 16 - HALO;
  const int lid = int(gl_LocalInvocationIndex);
  for (int t = lid; t < TILE * TILE; t += 256) {
    const int gx = ox + t % TILE, gy = oy + t / TILE;
    tile_a[t] = state_in[rd_boundary(gy, h, S.boundary) * w + rd_boundary(gx, w, S.boundary)];
  }
  barrier();
  for (int r = 1; r <= HALO; ++r) {
    const int side = TILE - 2 * r;
    for (int t = lid; t < side * side; t += 256) {
      const int tx = r + t % side, ty = r + t / side;
      const int gx = ox + tx, gy = oy + ty;
      vec2 n[8];
      vec2 c;
      if ((r & 1) == 1) {
        c = tile_a[ty * TILE + tx];
        for (int k = 0; k < 8; ++k) n[k] = tile_a[(ty + RD_OY[k]) * TILE + tx + RD_OX[k]];
      } else {
        c = tile_b[ty * TILE + tx];
        for (int k = 0; k < 8; ++k) n[k] = tile_b[(ty + RD_OY[k]) * TILE + tx + RD_OX[k]];
      }
      // A cell outside the grid is stepped at its mapped place's coordinates; its value is
      // replaced below in any case.
      const vec2 next = rd_step_cell(clamp(gx, 0, w - 1), clamp(gy, 0, h - 1), c, n);
      if ((r & 1) == 1) tile_b[ty * TILE + tx] = next;
      else tile_a[ty * TILE + tx] = next;
    }
    barrier();
    for (int t = lid; t < side * side; t += 256) {
      const int tx = r + t % side, ty = r + t / side;
      const int gx = ox + tx, gy = oy + ty;
      if (gx >= 0 && gy >= 0 && gx < w && gy < h) continue;
      const int m = mapped_tile_index(gx, gy, ox, oy);
      if (m < 0) continue;
      if ((r & 1) == 1) tile_b[ty * TILE + tx] = tile_b[m];
      else tile_a[ty * TILE + tx] = tile_a[m];
    }
    barrier();
  }
  const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
  if (x >= w || y >= h) return;
  state_out[y * w + x] = tile_a[(y - oy) * TILE + (x - ox)];
}
