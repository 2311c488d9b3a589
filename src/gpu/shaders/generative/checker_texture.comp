#version 450
// Checker or stripes of two colours, turned about the image centre.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer CheckerTexParams {
  uint width;
  uint height;
  uint mode;
  uint pad0;
  float tile_size;
  float angle_rad;
  float phase;
  float pad2;
  vec4 color_a;
  vec4 color_b;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  float dx = float(x) - float(P.width) / 2.0, dy = float(y) - float(P.height) / 2.0;
  float c = cos(P.angle_rad), s = sin(P.angle_rad);
  float rx = dx * c + dy * s, ry = -dx * s + dy * c;
  float tile = max(P.tile_size, 1.0);
  int ix = int(floor(rx / tile - P.phase * 2.0));
  int odd = P.mode == 1u ? ix : ix + int(floor(ry / tile));
  out_pixels[y * P.width + x] = tex_pack((odd & 1) != 0 ? P.color_b.rgb : P.color_a.rgb);
}
