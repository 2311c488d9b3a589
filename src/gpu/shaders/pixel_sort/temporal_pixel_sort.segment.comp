#version 450
// One invocation per line: changed runs cut into chunks of at most `interval` pixels; every
// unchanged pixel is a chunk of its own. Each pixel starts as its own index.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include "temporal_pixel_sort.glsl"

void main() {
  uint line = gl_GlobalInvocationID.x;
  if (line >= line_count()) return;
  uint length = line_length();
  uint cursor = 0u;
  while (cursor < length) {
    uint end = cursor + 1u;
    if (changed(pixel_at(line, cursor)))
      while (end < length && changed(pixel_at(line, end))) ++end;
    for (uint start = cursor; start < end; start += p.interval) {
      uint stop = min(start + p.interval, end);
      for (uint pos = start; pos < stop; ++pos) {
        uint i = pixel_at(line, pos);
        bounds[i] = uvec2(start, stop);
        output_indices[i] = i;
      }
    }
    cursor = end;
  }
}
