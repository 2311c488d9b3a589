// Data mosh: one motion vector per block cell, then steps that carry each pixel forward from
// the previous image along its block's vector with a ghost trail, blocks picked by a per-step
// coin showing the source. `in_pixels` is the image the pass samples: the source while the
// field is built, the previous step's image during a step.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer FieldParams {
  uint width;
  uint height;
  float block_size;
  uint mode;
  uint noise_seed;
  float inv_scale;
  float flow_off_x;
  float flow_off_y;
  uint cells_x;
  uint cells_y;
  uint _pad0;
  uint _pad1;
} fp;
layout(std430, set = 0, binding = 1) readonly buffer StepParams {
  uint width;
  uint height;
  float block_size;
  float amount;
  float trail;
  float iframe_rate;
  uint seed;
  uint step_index;
  uint cells_x;
  uint cells_y;
  uint _pad0;
  uint _pad1;
} p;
layout(std430, set = 0, binding = 2) readonly buffer SrcPixels { uint src_pixels[]; };
layout(std430, set = 0, binding = 3) buffer Field { float field[]; };
layout(std430, set = 0, binding = 4) readonly buffer PrevPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 5) buffer WritePixels { uint write_pixels[]; };

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "mosh_noise.glsl"
#include "mosh_edge_flow.glsl"
