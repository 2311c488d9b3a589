#version 450
// Bilinear enlargement from pixel centres, clamped to the input.
#extension GL_GOOGLE_include_directive : require
#include "scalar_resize.glsl"
#include "scalar_field.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.out_width || y >= p.out_height) return;
  precise float scale_x = float(p.in_width) / float(p.out_width);
  precise float scale_y = float(p.in_height) / float(p.out_height);
  precise vec2 point = (vec2(float(x), float(y)) + 0.5) * vec2(scale_x, scale_y) - 0.5;
  field_out[y * p.out_width + x] = sample_field(p.in_width, p.in_height, point);
}
