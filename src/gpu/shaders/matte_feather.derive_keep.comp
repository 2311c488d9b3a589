#version 450
// The keep value of every pixel before the strength, clamped to 0..1.
#include "matte_feather.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  float keep = p.kernel_id == kColorKeyKernel ? color_keep(c) : luma_keep(c);
  keep_field[i] = clamp(keep, 0.0, 1.0);
}
