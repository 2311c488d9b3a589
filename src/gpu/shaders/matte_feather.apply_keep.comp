#version 450
// The (blurred) keep field scales the alpha by the key's strength; colour is kept.
#include "matte_feather.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  float strength = clamp(p.kernel_id == kColorKeyKernel ? color_key_p.strength : luma_key_p.strength, 0.0, 1.0);
  float keep = clamp(keep_field[i], 0.0, 1.0);
  out_pixels[i] = pack_rgba(vec4(c.rgb, key_alpha(c.a, strength, keep)));
}
