#version 450
// Blur along (dx, dy) with bilinear taps, clamped to the field.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer DirectionalParams {
  uint width;
  uint height;
  uint radius;
  uint _pad0;
  float dx;
  float dy;
  float _pad1;
  float _pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { vec4 field_in[]; };
layout(std430, set = 0, binding = 2) readonly buffer Weights { float weights[]; };
layout(std430, set = 0, binding = 3) buffer FieldOut { vec4 field_out[]; };

#include "linear_rgba_field.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.radius);
  vec2 last = vec2(float(p.width) - 1.0, float(p.height) - 1.0);
  precise vec4 sum = vec4(0.0);
  for (int k = -r; k <= r; ++k) {
    precise vec2 point = clamp(vec2(float(x), float(y)) + vec2(p.dx, p.dy) * float(k), vec2(0.0), last);
    sum += bilinear(p.width, p.height, point) * weights[k + r];
  }
  field_out[y * p.width + x] = sum;
}
