#version 450
// Blur of a scalar field along (dx, dy) with bilinear taps; the weights arrive normalised.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer ScalarDirParams {
  uint width;
  uint height;
  uint radius;
  uint _pad0;
  float dx;
  float dy;
  float _pad1;
  float _pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer FieldIn { float field_in[]; };
layout(std430, set = 0, binding = 2) readonly buffer Weights { float weights[]; };
layout(std430, set = 0, binding = 3) buffer FieldOut { float field_out[]; };

#include "scalar_field.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.radius);
  precise float acc = 0.0;
  for (int k = -r; k <= r; ++k) {
    precise vec2 point = vec2(float(x), float(y)) + vec2(p.dx, p.dy) * float(k);
    acc += weights[k + r] * sample_field(p.width, p.height, point);
  }
  field_out[y * p.width + x] = acc;
}
