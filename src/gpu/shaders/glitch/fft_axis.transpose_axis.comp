#version 450
// The pass's rows transposed through a 16 x 16 tile (a row stride of 17 keeps the banks apart).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "fft_axis.glsl"

shared vec2 tile[272];

void main() {
  uint n = axis.n, rows = axis.rows, base = gl_WorkGroupID.z * n * rows;
  uint lx = gl_LocalInvocationID.x, ly = gl_LocalInvocationID.y;
  uint x = gl_WorkGroupID.x * 16u + lx, y = gl_WorkGroupID.y * 16u + ly;
  if (x < n && y < rows) tile[ly * 17u + lx] = src[base + y * n + x];
  barrier();
  uint out_x = gl_WorkGroupID.y * 16u + lx, out_y = gl_WorkGroupID.x * 16u + ly;
  if (out_x < rows && out_y < n) dst[base + out_y * rows + out_x] = tile[lx * 17u + ly];
}
