#version 450
// The enhanced toon's composite: luminance posterised to the level count in linear light, inked
// along the edge field, mixed with the source, stored premultiplied.
#extension GL_GOOGLE_include_directive : require
#include "toon.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 src = source_linear(int(x), int(y));
  if (p.mix_value <= 0.0 || src.a == 0.0) {
    media_pixels[i] = vec4(src.rgb * src.a, src.a);
    return;
  }
  float l = linear_luma(src.rgb);
  float n = float(max(p.levels, 2u)) - 1.0;
  float q = roundEven(l * n) / n;
  vec3 posterised = clamp(src.rgb * ((q + 0.015) / (l + 0.015)), 0.0, 1.0);
  float ink = 1.0 - clamp(edge_field[i] * p.edge_strength, 0.0, 1.0);
  vec3 result = src.rgb + (posterised * ink - src.rgb) * clamp(p.mix_value, 0.0, 1.0);
  media_pixels[i] = vec4(result * src.a, src.a);
}
