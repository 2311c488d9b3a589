#version 450
// One step of recursive feedback: the previous result sampled through the inverse zoom and
// rotation about the pivot, hue-turned, darkened and mixed with the source, in the CPU step's
// arithmetic.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer StepParams {
  uint width;
  uint height;
  float pivot_x;
  float pivot_y;
  float inv_a;
  float inv_b;
  float inv_c;
  float inv_d;
  float hue;
  float decay;
  float mix_share;
  float _pad0;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SrcPixels { uint src_pixels[]; };
// The previous step's result, under the name the shared sampling helpers read.
layout(std430, set = 0, binding = 2) readonly buffer PrevPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 3) buffer WritePixels { uint write_pixels[]; };

#include "pixel.glsl"
#include "per_pixel_common.glsl"

float mixed(float fed, float src) {
  precise float v = fed * (1.0 - p.mix_share) + src * p.mix_share;
  return v;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  precise float dx = float(x) - p.pivot_x, dy = float(y) - p.pivot_y;
  precise float sx = p.pivot_x + p.inv_a * dx + p.inv_b * dy;
  precise float sy = p.pivot_y + p.inv_c * dx + p.inv_d * dy;
  // A coordinate that is no number samples the corner rather than reading outside.
  float cx = sx > 0.0 ? min(sx, float(p.width - 1u)) : 0.0;
  float cy = sy > 0.0 ? min(sy, float(p.height - 1u)) : 0.0;
  vec4 fed = bilinear(cx, cy);
  if (p.hue != 0.0) fed = vec4(hsv_adjust(fed, p.hue, 0.0, 1.0, 0.0).rgb, fed.a);
  uint i = y * p.width + x;
  vec4 src = unpack_rgba(src_pixels[i]);
  precise vec3 dark = fed.rgb * p.decay;
  write_pixels[i] = pack_rgba(vec4(mixed(dark.r, src.r), mixed(dark.g, src.g), mixed(dark.b, src.b), mixed(fed.a, src.a)));
}
