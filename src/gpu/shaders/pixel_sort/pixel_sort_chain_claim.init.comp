#version 450
// Every cell unclaimed, linked to itself and holding its threshold gate; the claim starts at the
// first seed (the host zeroes the state).
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include "pixel_sort_chain_claim.glsl"
#include "pixel_sort_key.glsl"

// The threshold gate of the interval walk (the length rule is applied during the walk).
uint gate(uint pixel) {
  if (pixel == 0u) return 0u;
  const int value = ps_match_mode(pixel, int(p.trigger_mode));
  const bool inside = p.threshold_lower <= value && value <= p.threshold_upper;
  if (p.target_mode == 1u) return inside ? 1u : 0u;
  if (p.target_mode == 2u) return inside ? 0u : 1u;
  return 1u;
}

void main() {
  const uint i = gl_GlobalInvocationID.y * 65535u * 64u + gl_GlobalInvocationID.x;
  if (i < p.width * p.height) field[i] = uvec4(i, i, UNCLAIMED, gate(input_pixels[i]));
}
