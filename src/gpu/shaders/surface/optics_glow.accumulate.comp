#version 450
// One level into the sum: the running sum weighted (0 for the first level, else 1) plus the level.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer FieldOut { vec4 field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  precise vec4 sum = field_a[i] * p.veil_w;
  precise vec4 level = field_b[i] * p.intensity;
  precise vec4 total = sum + level;
  field_out[i] = total;
}
