#version 450
// A run of the shared per-pixel kernels in one dispatch: each step is one kernel with its own
// block; the first reads the input image, each later one (a kernel that reads its own pixel
// only) the pixel the step before produced, rounded to bytes as a pass in between would store it.
// A dispatch costs a small image more than its pixels on lavapipe.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#define QV_PER_PIXEL_STEPS
const uint kMaxSteps = 32u;
layout(std140, set = 0, binding = 0) readonly buffer PerPixelSteps {
  uint kernel_id;  // unused: each step names its kernel
  uint width;
  uint height;
  uint step_count;
  uvec4 steps[kMaxSteps];  // x the kernel id, y its block's slot among the slots of that type
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

// The kernels a variant holds, one bit per id (0..31, then 32..63): lavapipe runs the code of
// every case of a switch it cannot resolve, so a variant leaves the others out.
layout(constant_id = 1) const uint kKernelsLow = 0xFFFFFFFFu;
layout(constant_id = 2) const uint kKernelsHigh = 0xFFFFFFFFu;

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

void GreyscaleParamsLoad(uint i) {}

bool holds(uint id) { return ((id < 32u ? kKernelsLow >> id : kKernelsHigh >> (id - 32u)) & 1u) != 0u; }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(in_pixels[i]);
  uint n = min(p.step_count, kMaxSteps);
  for (uint s = 0u; s < n; ++s) {
    uvec4 step = p.steps[s];
    vec4 o = c;
    switch (int(step.x)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case id:                                             \
    if (holds(id)) {                                   \
      Block##Load(step.y);                             \
      o = function(c, x, y);                           \
    }                                                  \
    break;
#define QV_PER_PIXEL_ID(Name, id)
#include "per_pixel_kernels.def"
      default: break;
    }
    c = unpack_rgba(pack_rgba(o));
  }
  out_pixels[i] = pack_rgba(c);
}
