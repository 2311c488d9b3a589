// The matte feather's first and last box passes over one bind group: the key's parameter block
// (the shared per-pixel kernel's, id 11 luma key or 32 colour key), the pixels, the box pass's
// block, the field in and the output (the field, or the keyed pixels). The first row pass boxes
// the keep values it derives from the pixels, the last column pass keys the pixels' alpha by its
// sums, so neither the keep nor the blurred field takes a pass of its own. The keep values are
// the per-pixel kernel's own routines.
#extension GL_GOOGLE_include_directive : require

layout(std140, set = 0, binding = 0) readonly buffer PerPixelFrame {
  uint kernel_id;
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
const uint kBoxBinding = 2u;
#include "box_blur.glsl"

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "data_corruption/per_pixel_glitch.glsl"
#include "per_pixel_frame.glsl"

const uint kColorKeyKernel = 32u;

// The key's block, read before any invocation leaves (as the box pass's).
bool key_colour;
LumaKeyParamsFields key_luma;
ColorKeyParamsFields key_chroma;
float key_strength;

void key_begin() {
  key_colour = p.kernel_id == kColorKeyKernel;
  key_luma = luma_key_p;
  key_chroma = color_key_p;
  const float luma_strength = luma_key_p.strength, colour_strength = color_key_p.strength;
  key_strength = clamp(key_colour ? colour_strength : luma_strength, 0.0, 1.0);
}
