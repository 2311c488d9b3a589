#version 450
// The unsharp mask's last step: pixels whose largest channel difference from the blur reaches the
// threshold move away from it by the amount; alpha is the source's.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer SharpenParams {
  uint width;
  uint height;
  uint _pad0;
  uint _pad1;
  float amount;
  float threshold;
  float _pad2;
  float _pad3;
} p;
layout(std430, set = 0, binding = 1) readonly buffer OriginalPixels { uint original_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer BlurredPixels { uint blurred_pixels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 src = unpack_rgba(original_pixels[i]);
  vec3 diff = src.rgb - unpack_rgba(blurred_pixels[i]).rgb;
  if (max(max(abs(diff.r), abs(diff.g)), abs(diff.b)) < p.threshold) {
    out_pixels[i] = original_pixels[i];
    return;
  }
  precise vec3 sharp = src.rgb + diff * p.amount;
  out_pixels[i] = pack_rgba(vec4(sharp, src.a));
}
