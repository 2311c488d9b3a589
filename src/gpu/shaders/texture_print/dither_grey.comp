#version 450
// The dither's grey working copy: r = g = b = the Rec. 709 luma rounded half away from zero (as
// std::round, not floor(v + 0.5), which rounds 0.49999997 up), capped at 255; alpha kept.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer DitherGreyParams {
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_px[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_px[]; };

#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint index = y * p.width + x;
  uint word = in_px[index];
  vec4 src = unpack_rgba(word);
  precise float l = 0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b;
  precise float whole = floor(l);
  uint v = min(uint(whole) + (l - whole >= 0.5 ? 1u : 0u), 255u);
  out_px[index] = v | (v << 8) | (v << 16) | (word & 0xFF000000u);
}
