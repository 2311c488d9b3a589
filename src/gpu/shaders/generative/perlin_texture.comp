#version 450
// Fractal Perlin noise as grey; the flow offset loops the field.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer PerlinTexParams {
  uint width;
  uint height;
  uint octaves;
  uint seed;
  float feature_size;
  float lacunarity;
  float persistence;
  float flow_off_x;
  float flow_off_y;
  float phase;
  float pad2;
  float pad3;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  vec2 p = vec2(float(x), float(y)) / P.feature_size + vec2(P.flow_off_x, P.flow_off_y);
  float n = tex_fractal(p, P.octaves, P.lacunarity, P.persistence, P.seed, P.phase);
  float v = clamp(n * 0.5 + 0.5, 0.0, 1.0);
  out_pixels[y * P.width + x] = tex_pack(vec3(v));
}
