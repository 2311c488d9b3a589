#version 450
// The selection: every pixel whose squared RGB distance from the seed pixel is within the
// tolerance (a global selection; the contiguous one runs on the CPU).
#extension GL_GOOGLE_include_directive : require
#include "color_replace.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  if (p.has_seed == 0u) {
    mask_out[i] = 0u;
    return;
  }
  vec3 s = unpack_rgba(in_pixels[p.seed_y * p.width + p.seed_x]).rgb;
  vec3 c = unpack_rgba(in_pixels[i]).rgb;
  vec3 d = c - s;
  precise float dist = d.r * d.r + d.g * d.g + d.b * d.b;
  mask_out[i] = dist <= p.tolerance_sq ? 255u : 0u;
}
