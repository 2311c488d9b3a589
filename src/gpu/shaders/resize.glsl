// Shared declarations of the layer resize entry points.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer LayerResizeParams {
  uint in_width;
  uint in_height;
  uint out_width;
  uint out_height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Input { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer Output { uint out_pixels[]; };

#include "pixel.glsl"

vec4 texel(uint x, uint y) { return unpack_rgba(in_pixels[y * p.in_width + x]); }
