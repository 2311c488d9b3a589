#version 450
// Gradient map: the luminance byte indexes the host's 256-entry table, whose colour is blended
// over the pixel by the strength (the table's alpha is the opacity, or in cut-out mode it takes
// alpha away).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer GradientMapParams {
  uint width;
  uint height;
  float strength;
  uint alpha_mode;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Lut { uint lut[256]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  precise float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  uint index = uint(clamp(floor(l + 0.5), 0.0, 255.0));
  vec4 m = unpack_rgba(lut[index]);
  float strength = clamp(p.strength, 0.0, 1.0);
  float q = m.a / 255.0;
  bool cutout = p.alpha_mode == 1u;
  precise float k = cutout ? strength : strength * q;
  precise vec3 rgb = c.rgb + (m.rgb - c.rgb) * k;
  precise float a = cutout ? c.a * (1.0 - strength * (1.0 - q)) : c.a;
  out_pixels[i] = pack_rgba(vec4(rgb, a));
}
