#version 450
// The segmented key-value sort: the index sort's network, carrying each pixel with its key, so
// the sorted pixels come back directly. Segment ids fold over (x, y) past 65535 workgroups.
layout(local_size_x = 1024, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer SortParams {
  uint segment_count;
  uint total_keys;
  uint x_stride;
  uint _pad0;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Keys { int keys[]; };
layout(std430, set = 0, binding = 2) readonly buffer Values { uint values[]; };
layout(std430, set = 0, binding = 3) readonly buffer Offsets { uint offsets[]; };
layout(std430, set = 0, binding = 4) buffer SortedValues { uint sorted_values[]; };

shared uint s_value[1024];
#define PIXEL_SORT_CARRY_VALUES
#include "pixel_sort_bitonic.glsl"

void main() {
  const uint id = gl_WorkGroupID.y * p.x_stride + gl_WorkGroupID.x;
  if (id >= p.segment_count) return;
  const uint start = offsets[id], end = offsets[id + 1u];
  if (end <= start || end - start > 1024u) return;
  const uint n = end - start, t = gl_LocalInvocationID.x;
  s_key[t] = t < n ? (uint(keys[start + t]) ^ 0x80000000u) : 0xFFFFFFFFu;
  s_index[t] = t < n ? t : 0xFFFFFFFFu;
  s_value[t] = t < n ? values[start + t] : 0u;
  barrier();
  bitonic_sort_1024(t);
  if (t < n) sorted_values[start + t] = s_value[t];
}
