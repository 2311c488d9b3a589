#version 450
// One merge step per pixel: runs of `span` pixels inside a chunk are merged in pairs. A pixel's
// place is its rank in its own run plus the count of the other run's pixels ordered before it.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "temporal_pixel_sort.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint line = p.vertical != 0u ? x : y;
  uint pos = p.vertical != 0u ? y : x;
  uint i = pixel_at(line, pos);
  uvec2 chunk = bounds[i];
  uint start = chunk.x, end = chunk.y;
  uint pair = start + ((pos - start) / (2u * p.span)) * 2u * p.span;
  uint mid = min(pair + p.span, end);
  uint stop = min(pair + 2u * p.span, end);
  bool first = pos < mid;
  uint own_start = first ? pair : mid;
  uint other_start = first ? mid : pair;
  uint other_end = first ? stop : mid;
  uint value = input_indices[i];
  uint lo = other_start, hi = other_end;
  while (lo < hi) {
    uint m = (lo + hi) / 2u;
    if (less(input_indices[pixel_at(line, m)], value))
      lo = m + 1u;
    else
      hi = m;
  }
  uint dest = pair + (pos - own_start) + (lo - other_start);
  output_indices[pixel_at(line, dest)] = value;
}
