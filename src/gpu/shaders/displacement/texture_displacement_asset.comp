#version 450
// Texture displacement over an uploaded map: the per-pixel kernel's rule (id 10) with the map
// read from binding 2, stretched over the canvas. The block is the per-pixel kernel's.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PerPixelFrame {
  uint kernel_id;
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer MapPixels { uint map_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#define TD_ASSET_MAP
#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "per_pixel_displacement.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  out_pixels[i] = pack_rgba(texture_displacement(unpack_rgba(in_pixels[i]), x, y));
}
