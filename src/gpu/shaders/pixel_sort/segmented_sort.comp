#version 450
// The segmented index sort: one workgroup per segment of at most 1024 keys (already flipped to
// unsigned by the host); each output slot names the segment-local index of the key that goes
// there. Longer or empty segments are left as they are.
layout(local_size_x = 1024, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer SortParams {
  uint segment_count;
  uint total_keys;
  uint x_stride;
  uint _pad0;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Keys { uint keys[]; };
layout(std430, set = 0, binding = 2) readonly buffer Offsets { uint offsets[]; };
layout(std430, set = 0, binding = 3) buffer OutIndices { uint out_indices[]; };

#include "pixel_sort_bitonic.glsl"

void main() {
  const uint id = gl_WorkGroupID.x;
  if (id >= p.segment_count) return;
  const uint start = offsets[id], end = offsets[id + 1u];
  if (end <= start || end - start > 1024u) return;
  const uint n = end - start, t = gl_LocalInvocationID.x;
  s_key[t] = t < n ? keys[start + t] : 0xFFFFFFFFu;
  s_index[t] = t < n ? t : 0xFFFFFFFFu;
  barrier();
  bitonic_sort_1024(t);
  if (t < n) out_indices[start + t] = s_index[t];
}
