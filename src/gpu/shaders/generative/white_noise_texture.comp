#version 450
// One hashed value a pixel (grey, or one a channel) within a brightness range.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer WhiteNoiseTexParams {
  uint width;
  uint height;
  uint seed;
  uint color_mode;
  float brightness_min;
  float brightness_max;
  float phase;
  float pad1;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

float value_at(int x, int y, uint seed) {
  uint h = tex_hash(x, y, seed);
  float n = float(h) / 4294967295.0;
  if (P.phase != 0.0) n = tex_phase_ramp((h & 1u) != 0u ? 2.0 - n : n, P.phase);
  float lo = clamp(P.brightness_min, 0.0, 1.0), hi = clamp(P.brightness_max, 0.0, 1.0);
  return lo + n * (hi - lo);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  int ix = int(x), iy = int(y);
  vec3 c = P.color_mode == 1u ? vec3(value_at(ix, iy, P.seed ^ 0xA341316Cu), value_at(ix, iy, P.seed ^ 0xC8013EA4u),
                                     value_at(ix, iy, P.seed ^ 0xAD90777Du))
                              : vec3(value_at(ix, iy, P.seed));
  out_pixels[y * P.width + x] = tex_pack(c);
}
