#version 450
// Bilinear enlargement from pixel centres, clamped to the input.
#extension GL_GOOGLE_include_directive : require
#include "linear_rgba_field.resize.glsl"
#include "linear_rgba_field.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.dst_width || y >= p.dst_height) return;
  precise float px = (float(x) + 0.5) * float(p.src_width) / float(p.dst_width) - 0.5;
  precise float py = (float(y) + 0.5) * float(p.src_height) / float(p.dst_height) - 0.5;
  vec2 point = clamp(vec2(px, py), vec2(0.0), vec2(float(p.src_width) - 1.0, float(p.src_height) - 1.0));
  field_out[y * p.dst_width + x] = bilinear(p.src_width, p.src_height, point);
}
