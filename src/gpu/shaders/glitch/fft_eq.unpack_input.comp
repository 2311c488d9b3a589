#version 450
// The grid's red, green and blue as complex planes of value / 255.
#extension GL_GOOGLE_include_directive : require
#include "fft_eq.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= params.width || y >= params.height) return;
  uint at = y * params.width + x, count = params.width * params.height, px = in_pixels[at];
  for (uint c = 0u; c < 3u; ++c) work_buf[c * count + at] = vec2(float((px >> (8u * c)) & 0xFFu) / 255.0, 0.0);
}
