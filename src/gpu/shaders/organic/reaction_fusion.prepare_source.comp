#version 450
// The source's brightness at a quarter of its resolution: each cell the mean of luminance times
// alpha over its 4 x 4 block, counting only the pixels inside the image.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_fusion.glsl"

void main() {
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= source_w() || y >= source_h()) return;
  float sum = 0.0, count = 0.0;
  for (uint j = 0u; j < 4u; ++j)
    for (uint i = 0u; i < 4u; ++i) {
      const uint px = x * 4u + i, py = y * 4u + j;
      if (px >= P.width || py >= P.height) continue;
      const uint c = in_pixels[py * P.width + px];
      const vec4 v = vec4(float(c & 0xFFu), float((c >> 8) & 0xFFu), float((c >> 16) & 0xFFu), float(c >> 24)) / 255.0;
      sum += (0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b) * v.a;
      count += 1.0;
    }
  source_field[y * source_w() + x] = count > 0.0 ? sum / count : 0.0;
}
