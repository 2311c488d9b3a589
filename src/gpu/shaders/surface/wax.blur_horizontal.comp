#version 450
// The first half of the coverage-weighted softening: colour weighted by alpha along x, the
// blurred coverage left in the alpha channel for the vertical half.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "wax.glsl"
#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.blur_radius);
  precise vec3 rgb = vec3(0.0);
  precise float coverage = 0.0;
  for (int k = -r; k <= r; ++k) {
    uint sx = uint(clamp(int(x) + k, 0, int(p.width) - 1));
    vec4 c = unpack_rgba(source_pixels[y * p.width + sx]);
    precise float wa = blur_weights[k + r] * (c.a / 255.0);
    rgb += c.rgb * wa;
    coverage += wa;
  }
  vec4 o = coverage > 0.000001 ? vec4(rgb / coverage, coverage * 255.0) : vec4(0.0);
  out_pixels[y * p.width + x] = pack_rgba(o);
}
