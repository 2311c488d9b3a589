#version 450
// The keep value of every pixel before the strength, clamped to 0..1.
#include "matte_feather.glsl"

void main() {
  const uint width = p.width, height = p.height;
  const bool colour = p.kernel_id == kColorKeyKernel;
  const LumaKeyParamsFields luma = luma_key_p;
  const ColorKeyParamsFields chroma = color_key_p;
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  float keep = colour ? color_keep(chroma, c) : luma_keep(luma, c);
  keep_field[i] = clamp(keep, 0.0, 1.0);
}
