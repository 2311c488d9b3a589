#version 450
// The mask's box blur along x.
#extension GL_GOOGLE_include_directive : require
#include "color_replace.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  blur_axis(x, y, true);
}
