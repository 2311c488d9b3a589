#version 450
// The real part of the inverse transform, scaled by 1 / count and the gain, with the grid's alpha.
#extension GL_GOOGLE_include_directive : require
#include "fft_eq.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= params.width || y >= params.height) return;
  uint at = y * params.width + x, count = params.width * params.height;
  float scale = 1.0 / float(count);
  uint word = in_pixels[at] & 0xFF000000u;
  for (uint c = 0u; c < 3u; ++c)
    word |= uint(clamp(work_buf[c * count + at].x * scale * params.gain, 0.0, 1.0) * 255.0 + 0.5) << (8u * c);
  out_pixels[at] = word;
}
