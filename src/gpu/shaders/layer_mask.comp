#version 450
// A layer through its mask on the resident walk: the mask byte is read from the picture the
// mask's children drew (its alpha, or its luminance in the CPU's single-precision order,
// truncated), maybe inverted; then the layer's alpha is multiplied by it, or for a matte every
// channel is mixed from the matte's result and the base. Integer arithmetic as on the CPU.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer LayerMaskParams {
  uint width;
  uint height;
  uint source;  // 0 the picture's alpha, 1 its luminance, 2 none drawn (the byte is 0)
  uint flags;   // 1 invert, 2 mix a matte's result with the base
} p;
layout(std430, set = 0, binding = 1) readonly buffer MaskPixels { uint mask_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer LayerPixels { uint layer_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer BasePixels { uint base_pixels[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

#include "layer_mask.glsl"

void main() {
  // The block is read before any invocation leaves: lavapipe makes a load in divergent code lane
  // by lane, even from one address.
  const uint width = p.width, height = p.height, source = p.source, flags = p.flags;
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  const uint m = mask_of(source, flags, mask_pixels[i]);
  uint layer = layer_pixels[i];
  if ((flags & FLAG_MATTE) == 0u) {
    out_pixels[i] = masked_alpha(layer, m);
    return;
  }
  uint base = base_pixels[i], mixed = 0u;
  for (uint s = 0u; s < 32u; s += 8u) {
    uint r = (layer >> s) & 0xFFu, b = (base >> s) & 0xFFu;
    mixed |= min((r * m + b * (255u - m) + 127u) / 255u, 255u) << s;
  }
  out_pixels[i] = mixed;
}
