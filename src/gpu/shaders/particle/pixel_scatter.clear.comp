#version 450
// Every destination's sums and weight to zero.
#extension GL_GOOGLE_include_directive : require
#include "pixel_scatter.glsl"

void main() {
  uint x, y;
  if (!pixel_of(x, y)) return;
  uint at = (y * params.width + x) * 5u;
  for (uint k = 0u; k < 5u; ++k) accum[at + k] = 0u;
}
