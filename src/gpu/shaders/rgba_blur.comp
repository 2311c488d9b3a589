#version 450
// One axis of a separable blur over packed RGBA8 with caller weights; alpha is the pixel's own.
// Pixels whose taps all lie inside the line walk the buffer with a fixed stride, with no clamp
// per tap; only the ones within the radius of an end clamp.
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
  const uint width = p.width, height = p.height;
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= width || y >= height) return;
  const bool horizontal = p.axis == 0u;
  const int r = int(p.radius);
  const int along = int(horizontal ? x : y), extent = int(horizontal ? width : height);
  const uint line_start = horizontal ? y * width : x, stride = horizontal ? 1u : width;
  precise vec3 acc = vec3(0.0);
  if (along - r >= 0 && along + r < extent) {
    uint at = line_start + uint(along - r) * stride;
    for (int k = 0; k <= 2 * r; ++k, at += stride) acc += unpack_rgba(in_pixels[at]).rgb * weights[k];
  } else {
    for (int k = -r; k <= r; ++k)
      acc += unpack_rgba(in_pixels[line_start + uint(clamp(along + k, 0, extent - 1)) * stride]).rgb * weights[k + r];
  }
  const uint i = y * width + x;
  out_pixels[i] = pack_rgba(vec4(acc, unpack_rgba(in_pixels[i]).a));
}
