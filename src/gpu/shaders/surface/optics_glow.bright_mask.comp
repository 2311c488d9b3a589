#version 450
// The brightness mask (the lift above the threshold, shaped by the falloff, times alpha) in every
// component of the field, so the field passes blur it as one.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer FieldOut { vec4 field_out[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float t = linear_threshold();
  float exponent = max(p.falloff, 0.001), span = max(1.0 - t, 0.001);
  float lift = clamp((luminance(decoded_at(i)) - t) / span, 0.0, 1.0);
  field_out[i] = vec4(pow(lift, exponent) * alpha_at(i));
}
