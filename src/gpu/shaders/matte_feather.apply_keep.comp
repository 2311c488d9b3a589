#version 450
// The (blurred) keep field scales the alpha by the key's strength; colour is kept.
#include "matte_feather.glsl"

void main() {
  const uint width = p.width, height = p.height;
  const float luma_strength = luma_key_p.strength, colour_strength = color_key_p.strength;
  const float strength = clamp(p.kernel_id == kColorKeyKernel ? colour_strength : luma_strength, 0.0, 1.0);
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  float keep = clamp(keep_field[i], 0.0, 1.0);
  out_pixels[i] = pack_rgba(vec4(c.rgb, key_alpha(c.a, strength, keep)));
}
