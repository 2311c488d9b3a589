#version 450
// Block mean: scale_x x scale_y input pixels per output cell, clipped to the input.
#extension GL_GOOGLE_include_directive : require
#include "linear_rgba_field.resize.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.dst_width || y >= p.dst_height) return;
  uint x0 = x * p.scale_x, y0 = y * p.scale_y;
  uint x1 = min(x0 + p.scale_x, p.src_width), y1 = min(y0 + p.scale_y, p.src_height);
  precise vec4 sum = vec4(0.0);
  uint count = 0u;
  for (uint sy = y0; sy < y1; ++sy)
    for (uint sx = x0; sx < x1; ++sx) {
      sum += field_in[sy * p.src_width + sx];
      ++count;
    }
  precise vec4 mean = sum / float(max(count, 1u));
  field_out[y * p.dst_width + x] = mean;
}
