#version 450
// The last column pass of a matte that is a mask's only child, keying the layer it masks: each
// keyed pixel's mask byte scales the layer's alpha and the layer goes over the base, as the
// masked composite does with the keyed picture, without the picture between.
#include "matte_feather_columns.glsl"

layout(std430, set = 0, binding = 5) readonly buffer BasePixels { uint base_pixels[]; };
layout(std140, set = 0, binding = 6) readonly buffer MaskedCompositeParams {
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
} masked;

#include "composite.glsl"
#include "layer_mask.glsl"

uint composite_mode, mask_source, mask_flags;
float composite_opacity;
vec4 composite_gate;

void column_begin() {
  composite_mode = kSpecialisedMode >= 0 ? uint(kSpecialisedMode) : masked.mode_id;
  composite_opacity = clamp(masked.opacity, 0.0, 1.0);
  composite_gate =
      clamp(vec4(masked.channel_red, masked.channel_green, masked.channel_blue, masked.channel_alpha), 0.0, 1.0);
  mask_source = masked.source;
  mask_flags = masked.flags;
}

void emit_keyed(uint i, uint word, vec4 keyed) {
  const uint layer = masked_alpha(word, mask_of(mask_source, mask_flags, pack_rgba(keyed)));
  out_pixels[i] = composite_word(composite_mode, composite_opacity, composite_gate, base_pixels[i], layer);
}
