#version 450
// The shared per-pixel kernel's material entry: kernels that first fill a tile of workgroup
// memory. Any other id passes the pixel through.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PerPixelFrame {
  uint kernel_id;
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

layout(constant_id = 0) const int kSpecialisedKernel = -1;

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "data_corruption/per_pixel_glitch.glsl"
#include "per_pixel_frame.glsl"
#include "texture/per_pixel_bit_grid.glsl"
#include "texture_print/per_pixel_texture.glsl"
#include "surface/per_pixel_surface.glsl"
#include "surface/per_pixel_ice.glsl"
#include "surface/per_pixel_wrap.glsl"
#include "surface/per_pixel_material.glsl"

void main() {
  uint kernel = kSpecialisedKernel >= 0 ? uint(kSpecialisedKernel) : p.kernel_id;
  bool wrap = kernel == 41u, ice = kernel == 46u;
  ivec2 origin = ivec2(gl_WorkGroupID.xy * 16u) - 3;
  // Every invocation of the group takes part before the barrier, inside the image or not.
  if (wrap) fill_plastic_wrap_tile(origin);
  if (ice) fill_cracked_ice_tile(origin);
  barrier();
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  ivec2 local = ivec2(gl_LocalInvocationID.xy) + 3;
  if (wrap) c = plastic_wrap_from_tile(c, x, y, local);
  if (ice) c = cracked_ice_from_tile(c, x, y, local);
  out_pixels[i] = pack_rgba(c);
}
