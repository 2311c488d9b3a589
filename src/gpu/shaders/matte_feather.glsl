// The matte feather's two passes over one bind group: the key's parameter block (the shared
// per-pixel kernel's, id 11 luma key or 32 colour key), the pixels, the keep field (one f32 a
// pixel) and the output. The keep values are the per-pixel kernel's own routines.
// Both passes read the block before any invocation leaves: lavapipe makes a load in divergent
// code lane by lane, even from one address, and every pixel read the block's fields again.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer PerPixelFrame {
  uint kernel_id;
  uint width;
  uint height;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer KeepField { float keep_field[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "per_pixel_glitch.glsl"
#include "per_pixel_frame.glsl"

const uint kColorKeyKernel = 32u;
