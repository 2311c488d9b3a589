#version 450
// The shaped pattern value of every pixel, for the output modes that take its gradient.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_fusion.glsl"

layout(std430, set = 0, binding = 4) buffer FusionField { float field[]; };

void main() {
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  field[y * P.width + x] = pattern_value(material_domain(vec2(x, y)));
}
