#version 450
// The enhanced toon's pack: un-premultiplied, back to sRGB, stored as floor(v x 255 + 0.5).
#extension GL_GOOGLE_include_directive : require
#include "toon.glsl"

uint to_byte(float v) { return uint(floor(clamp(v, 0.0, 1.0) * 255.0 + 0.5)); }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 m = media_pixels[i];
  if (m.a <= 0.000001) {
    out_pixels[i] = 0u;
    return;
  }
  vec3 c = max(m.rgb / m.a, vec3(0.0));
  vec3 s = vec3(linear_to_srgb(c.r), linear_to_srgb(c.g), linear_to_srgb(c.b));
  out_pixels[i] = to_byte(s.r) | (to_byte(s.g) << 8) | (to_byte(s.b) << 16) | (to_byte(m.a) << 24);
}
