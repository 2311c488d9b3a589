#version 450
// Block mean over sx x sy input values (each at least 1), clipped to the input.
#extension GL_GOOGLE_include_directive : require
#include "scalar_resize.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.out_width || y >= p.out_height) return;
  uint bx = max(p.sx, 1u), by = max(p.sy, 1u);
  uint x1 = min(x * bx + bx, p.in_width), y1 = min(y * by + by, p.in_height);
  precise float sum = 0.0;
  uint count = 0u;
  for (uint sy = y * by; sy < y1; ++sy)
    for (uint sx = x * bx; sx < x1; ++sx) {
      sum += field_in[sy * p.in_width + sx];
      ++count;
    }
  precise float mean = sum / float(max(count, 1u));
  field_out[y * p.out_width + x] = mean;
}
