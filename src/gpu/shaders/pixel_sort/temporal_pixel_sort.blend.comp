#version 450
// The current colours moved toward the sorted order by `amount`; alpha stays the pixel's own.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "temporal_pixel_sort.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 cur = unpack_rgba(current_pixels[i]);
  vec3 sorted = unpack_rgba(current_pixels[input_indices[i]]).rgb;
  precise vec3 mixed = floor(cur.rgb + (sorted - cur.rgb) * p.amount + 0.5);
  uvec3 c = uvec3(clamp(mixed, 0.0, 255.0));
  output_pixels[i] = c.r | (c.g << 8) | (c.b << 16) | (uint(cur.a) << 24);
}
