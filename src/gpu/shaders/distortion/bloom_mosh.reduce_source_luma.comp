#version 450
// The first level of the luma sum: one partial sum per 256 source pixels.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "bloom_mosh.glsl"

void main() {
  uint i = gl_GlobalInvocationID.x;
  reduce_workgroup_sum(i < fp.width * fp.height ? bt601_luma(unpack_rgba(src_pixels[i])) : 0.0);
  if (gl_LocalInvocationID.x == 0u) luma_sum[gl_WorkGroupID.x] = reduce_cache[0];
}
