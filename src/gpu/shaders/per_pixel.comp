#version 450
// The shared per-pixel kernel: one pipeline, the effect chosen by kernel_id. Each kernel reads
// its own parameter block over the same binding, after the frame's 16 bytes.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// The frame; each kernel's block follows it (per_pixel_*.glsl).
layout(std140, set = 0, binding = 0) readonly buffer PerPixelFrame {
  uint kernel_id;
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

// Set per pipeline variant to the one kernel it runs: read from the block only, the id is not
// known to the compiler and lavapipe runs every kernel's code for each pixel.
layout(constant_id = 0) const int kSpecialisedKernel = -1;

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "data_corruption/per_pixel_glitch.glsl"
#include "per_pixel_frame.glsl"
#include "distortion/per_pixel_distortion.glsl"
#include "distortion/per_pixel_reeds.glsl"
#include "texture/per_pixel_bit_grid.glsl"
#include "texture_print/per_pixel_texture.glsl"
#include "surface/per_pixel_surface.glsl"
#include "distortion/per_pixel_cells.glsl"
#include "surface/per_pixel_shards.glsl"
#include "displacement/per_pixel_displacement.glsl"
#include "surface/per_pixel_ice.glsl"
#include "surface/per_pixel_wrap.glsl"
#include "surface/per_pixel_broken_glass.glsl"
#include "surface/per_pixel_scratches.glsl"
#include "surface/per_pixel_finishes.glsl"

void main() {
  // No invocation leaves early: lavapipe makes a load in divergent code lane by lane, even from
  // one address, and the kernels read their blocks and the frame's size for every pixel. Those
  // outside the image run the kernel on the nearest pixel and store nothing.
  const uint width = p.width, height = p.height;
  const bool inside = gl_GlobalInvocationID.x < width && gl_GlobalInvocationID.y < height;
  uint x = min(gl_GlobalInvocationID.x, width - 1u), y = min(gl_GlobalInvocationID.y, height - 1u);
  uint i = y * width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  vec4 o = c;
  // One case a line of the kernel list; an id without a kernel passes the pixel through.
  switch (kSpecialisedKernel >= 0 ? kSpecialisedKernel : int(p.kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) case id: o = function(c, x, y); break;
#define QV_PER_PIXEL_ID(Name, id)
#include "per_pixel_kernels.def"
    default: break;
  }
  if (inside) out_pixels[i] = pack_rgba(o);
}
