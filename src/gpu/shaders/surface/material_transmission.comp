#version 450
// One level of the frosted glass's transmission pyramid: each texel the mean of the up to four
// texels of the level above that exist, in premultiplied linear light.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"

layout(std140, set = 0, binding = 0) readonly buffer TransmissionReduction {
  uint in_width;
  uint in_height;
  uint out_width;
  uint out_height;
  uint from_packed;
  uint _pad0;
  uint _pad1;
  uint _pad2;
} r;
layout(std430, set = 0, binding = 1) readonly buffer PackedSource { uint packed_source[]; };
layout(std430, set = 0, binding = 2) readonly buffer LinearSource { vec4 linear_source[]; };
layout(std430, set = 0, binding = 3) buffer Filtered { vec4 filtered[]; };

vec4 premultiplied_linear(uint word) {
  vec4 c = unpack_rgba(word);
  vec3 s = c.rgb / 255.0;
  vec3 l = mix(s / 12.92, pow((s + 0.055) / 1.055, vec3(2.4)), greaterThan(s, vec3(0.04045)));
  float a = c.a / 255.0;
  return vec4(l * a, a);
}

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (g.x >= r.out_width || g.y >= r.out_height) return;
  vec4 sum = vec4(0.0);
  float n = 0.0;
  for (uint j = 0u; j < 2u; ++j)
    for (uint i = 0u; i < 2u; ++i) {
      uint x = g.x * 2u + i, y = g.y * 2u + j;
      if (x >= r.in_width || y >= r.in_height) continue;
      uint at = y * r.in_width + x;
      sum += r.from_packed != 0u ? premultiplied_linear(packed_source[at]) : linear_source[at];
      n += 1.0;
    }
  filtered[g.y * r.out_width + g.x] = sum / max(n, 1.0);
}
