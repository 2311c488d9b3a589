#version 450
// The highlight excess premultiplied by alpha, with the alpha kept: the glow's light.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer FieldOut { vec4 field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float t = linear_threshold();
  float knee = max(p.softness, 0.001) * max(1.0 - t, 0.001);
  float a = alpha_at(i);
  field_out[i] = vec4(highlight_excess(decoded_at(i), t, knee) * a, a);
}
