#version 450
// Box-area downsample: the mean of the source block under each output pixel, summed row by row.
#extension GL_GOOGLE_include_directive : require
#include "resize.glsl"

void main() {
  uint ox = gl_GlobalInvocationID.x, oy = gl_GlobalInvocationID.y;
  if (ox >= p.out_width || oy >= p.out_height) return;
  precise float sx = float(p.in_width) / float(p.out_width);
  precise float sy = float(p.in_height) / float(p.out_height);
  uint x0 = uint(floor(float(ox) * sx)), y0 = uint(floor(float(oy) * sy));
  uint x1 = min(max(uint(ceil(float(ox + 1u) * sx)), x0 + 1u), p.in_width);
  uint y1 = min(max(uint(ceil(float(oy + 1u) * sy)), y0 + 1u), p.in_height);
  precise vec4 sum = vec4(0.0);
  uint count = 0u;
  for (uint y = y0; y < y1; ++y)
    for (uint x = x0; x < x1; ++x) {
      sum += texel(x, y);
      ++count;
    }
  precise vec4 mean = sum / float(max(count, 1u));
  out_pixels[oy * p.out_width + ox] = pack_rgba(mean);
}
