#version 450
// Each destination's rounded mean, or its gap: transparent, the source pixel, or opaque black.
#extension GL_GOOGLE_include_directive : require
#include "pixel_scatter.glsl"

void main() {
  uint x, y;
  if (!pixel_of(x, y)) return;
  uint i = y * params.width + x, at = i * 5u, weight = accum[at + 4u];
  if (weight == 0u) {
    out_pixels[i] = params.gap_mode == 1u ? src_pixels[i] : params.gap_mode == 2u ? 0xFF000000u : 0u;
    return;
  }
  uint word = 0u;
  for (uint c = 0u; c < 4u; ++c) word |= ((accum[at + c] + weight / 2u) / weight) << (8u * c);
  out_pixels[i] = word;
}
