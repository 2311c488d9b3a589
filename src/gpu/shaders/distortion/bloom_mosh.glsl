// Bloom mosh and block mosh: a per-pixel unit field (edge flow or noise angle), the source's
// luma summed by a tree of 256-wide reductions that stays on the device, and warp steps that
// blend the previous image sampled along the field with itself. `in_pixels` is the image the
// pass samples: the source while the field is built, the previous step's image during a step.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer FieldParams {
  uint width;
  uint height;
  uint mode;
  uint noise_seed;
  float inv_scale;
  float flow_off_x;
  float flow_off_y;
  float _pad0;
} fp;
layout(std430, set = 0, binding = 1) readonly buffer StepParams {
  uint width;
  uint height;
  uint _pad0;
  uint _pad1;
  float amount;
  float trail;
  float bloom_decay;
  float mean_luma;
  float block_size;
  float bevel;
  float _pad2;
  float _pad3;
} p;
layout(std430, set = 0, binding = 2) readonly buffer SrcPixels { uint src_pixels[]; };
layout(std430, set = 0, binding = 3) buffer Field { float field[]; };
layout(std430, set = 0, binding = 4) readonly buffer ReadPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 5) buffer WritePixels { uint write_pixels[]; };
layout(std430, set = 0, binding = 6) buffer LumaSum { float luma_sum[]; };
layout(std430, set = 0, binding = 7) readonly buffer ReduceInput { float reduce_input[]; };

#include "pixel.glsl"
#include "per_pixel_common.glsl"
#include "mosh_noise.glsl"
#include "mosh_edge_flow.glsl"

shared float reduce_cache[256];

// Invocation 0 of the group ends with the group's sum in reduce_cache[0].
void reduce_workgroup_sum(float value) {
  uint t = gl_LocalInvocationID.x;
  reduce_cache[t] = value;
  barrier();
  for (uint stride = 128u; stride > 0u; stride >>= 1u) {
    if (t < stride) reduce_cache[t] += reduce_cache[t + stride];
    barrier();
  }
}
