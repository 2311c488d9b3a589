#version 450
// A layer through its mask's picture composited over the base in one pass: the mask pass's alpha
// multiply and the composite, the same arithmetic as the two, without the masked layer between.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer MaskedCompositeParams {
  uint width;
  uint height;
  uint mode_id;
  float opacity;
  float channel_red;
  float channel_green;
  float channel_blue;
  float channel_alpha;
  uint source;  // as the mask pass's
  uint flags;   // 1 invert
} p;
layout(std430, set = 0, binding = 1) readonly buffer BasePixels { uint base_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer LayerPixels { uint layer_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer MaskPixels { uint mask_pixels[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

#include "composite.glsl"
#include "layer_mask.glsl"

void main() {
  // Read before any invocation leaves, as the composite's.
  const uint width = p.width, height = p.height, mode = kSpecialisedMode >= 0 ? uint(kSpecialisedMode) : p.mode_id;
  const float opacity = clamp(p.opacity, 0.0, 1.0);
  const vec4 gate = clamp(vec4(p.channel_red, p.channel_green, p.channel_blue, p.channel_alpha), 0.0, 1.0);
  const uint source = p.source, flags = p.flags;
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  const uint layer = masked_alpha(layer_pixels[i], mask_of(source, flags, mask_pixels[i]));
  out_pixels[i] = composite_word(mode, opacity, gate, base_pixels[i], layer);
}
