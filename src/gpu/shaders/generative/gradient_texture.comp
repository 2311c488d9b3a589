#version 450
// A gradient ramp of five shapes through a 256-entry colour table.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer GradientTexParams {
  uint width;
  uint height;
  uint mode;
  float phase;
  float start_x;
  float start_y;
  float end_x;
  float end_y;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Lut { uint lut[256]; };

#include "texture_pattern.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  vec2 size = vec2(float(P.width), float(P.height));
  vec2 start = vec2(P.start_x, P.start_y) * size, v = vec2(P.end_x, P.end_y) * size - start;
  vec2 d = vec2(float(x), float(y)) - start;
  float len2 = max(dot(v, v), 1.0);
  float t;
  if (P.mode == 1u) {
    t = clamp(length(d) / sqrt(len2), 0.0, 1.0);
  } else if (P.mode == 2u) {
    t = fract((atan(d.y, d.x) - atan(v.y, v.x)) / 6.28318530718 + 1.0);
  } else if (P.mode == 3u) {
    t = clamp(abs(dot(d, v) / len2) * 2.0, 0.0, 1.0);
  } else if (P.mode == 4u) {
    t = clamp((abs(d.x) + abs(d.y)) / max(sqrt(len2), 1.0), 0.0, 1.0);
  } else {
    t = clamp(dot(d, v) / len2, 0.0, 1.0);
  }
  if (P.phase != 0.0) t = tex_phase_ramp(t, P.phase);
  out_pixels[y * P.width + x] = (lut[uint(roundEven(clamp(t, 0.0, 1.0) * 255.0))] & 0x00FFFFFFu) | 0xFF000000u;
}
