#version 450
// Layer composite: the upper layer over the base with a blend mode, opacity and channel gates,
// on premultiplied colour; the same formulas as the CPU blend table, term for term.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer CompositeParams {
  uint width;
  uint height;
  uint mode_id;
  float opacity;
  float channel_red;
  float channel_green;
  float channel_blue;
  float channel_alpha;
} p;
layout(std430, set = 0, binding = 1) readonly buffer BasePixels { uint base_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer OverlayPixels { uint overlay_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "composite.glsl"

void main() {
  // The block is read before any invocation leaves: lavapipe makes a load in divergent code lane
  // by lane, even from one address, and every pixel read the mode three times.
  const uint width = p.width, height = p.height, mode = kSpecialisedMode >= 0 ? uint(kSpecialisedMode) : p.mode_id;
  const float opacity = clamp(p.opacity, 0.0, 1.0);
  const vec4 gate = clamp(vec4(p.channel_red, p.channel_green, p.channel_blue, p.channel_alpha), 0.0, 1.0);
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  uint i = y * width + x;
  out_pixels[i] = composite_word(mode, opacity, gate, base_pixels[i], overlay_pixels[i]);
}
