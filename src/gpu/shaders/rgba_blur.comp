#version 450
// One axis of a separable blur over packed RGBA8 with caller weights; alpha is the pixel's own.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer RgbaBlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} p;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Weights { float weights[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  int r = int(p.radius);
  precise vec3 acc = vec3(0.0);
  for (int k = -r; k <= r; ++k) {
    int tx = p.axis == 0u ? clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
    int ty = p.axis == 0u ? int(y) : clamp(int(y) + k, 0, int(p.height) - 1);
    vec4 tap = unpack_rgba(in_pixels[uint(ty) * p.width + uint(tx)]);
    acc += tap.rgb * weights[k + r];
  }
  float alpha = unpack_rgba(in_pixels[y * p.width + x]).a;
  out_pixels[y * p.width + x] = pack_rgba(vec4(acc, alpha));
}
