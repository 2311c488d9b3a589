#version 450
// Fractal Perlin noise mapped to a hue band, as HSL colour.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer PlasmaTexParams {
  uint width;
  uint height;
  uint octaves;
  uint seed;
  float feature_size;
  float color_phase;
  float color_spread;
  float saturation;
  float lightness;
  float lacunarity;
  float persistence;
  float phase;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

vec3 hsl_to_rgb(float h, float s, float l) {
  float c = (1.0 - abs(2.0 * l - 1.0)) * s;
  float hp = h * 6.0;
  float x = c * (1.0 - abs(hp - 2.0 * floor(hp / 2.0) - 1.0));
  vec3 rgb;
  if (hp < 1.0) rgb = vec3(c, x, 0.0);
  else if (hp < 2.0) rgb = vec3(x, c, 0.0);
  else if (hp < 3.0) rgb = vec3(0.0, c, x);
  else if (hp < 4.0) rgb = vec3(0.0, x, c);
  else if (hp < 5.0) rgb = vec3(x, 0.0, c);
  else rgb = vec3(c, 0.0, x);
  return rgb + (l - c / 2.0);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  vec2 p = vec2(float(x), float(y)) / P.feature_size;
  float n = tex_fractal(p, P.octaves, P.lacunarity, P.persistence, P.seed, P.phase);
  float v = clamp(n * 0.5 + 0.5, 0.0, 1.0);
  float hue = (P.color_phase + v * P.color_spread) / 360.0;
  hue -= floor(hue);
  out_pixels[y * P.width + x] = tex_pack(hsl_to_rgb(hue, clamp(P.saturation, 0.0, 1.0), clamp(P.lightness, 0.0, 1.0)));
}
