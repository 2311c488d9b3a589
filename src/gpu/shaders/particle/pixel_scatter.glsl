// Pixel scatter: every source pixel moved by its own seeded offset (explode, noise, gravity or
// a direction), each destination the rounded mean of what lands on it, gaps filled by the gap
// mode. The sums are integer atomics, so the result does not depend on scheduling; the offset
// arithmetic is the CPU twin's, written out rather than through builtins that may round apart.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer ScatterParams {
  uint width;
  uint height;
  uint mode;
  uint gap_mode;
  float amount;
  float center_x;
  float center_y;
  float dir_x;
  float dir_y;
  float reassembly;
  float spread;
  float inv_scale;
  uint seed;
  uint _pad0;
  uint _pad1;
  uint _pad2;
} params;
layout(std430, set = 0, binding = 1) readonly buffer SrcPixels { uint src_pixels[]; };
layout(std430, set = 0, binding = 2) buffer Accum { uint accum[]; };  // r, g, b, a, weight per pixel
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

bool pixel_of(out uint x, out uint y) {
  x = gl_GlobalInvocationID.x;
  y = gl_GlobalInvocationID.y;
  return x < params.width && y < params.height;
}
