#version 450
// One axis of a separable blur over packed RGBA8 with caller weights; alpha is the pixel's own.
// An invocation blurs four neighbours of a line: where all their taps lie inside the line, each
// word is read and unpacked once for the four sums (each still adds its taps in tap order), with
// no clamp; near an end of the line each pixel clamps its own taps.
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

const int kRun = 4;  // pixels of a line an invocation blurs

vec3 tap(uint at) { return unpack_rgba(in_pixels[at]).rgb; }

void store(uint at, vec3 sum) { out_pixels[at] = pack_rgba(vec4(sum, unpack_rgba(in_pixels[at]).a)); }

void main() {
  const bool horizontal = p.axis == 0u;
  const uint width = p.width;
  const int extent = int(horizontal ? width : p.height), lines = int(horizontal ? p.height : width);
  const int line = int(horizontal ? gl_GlobalInvocationID.y : gl_GlobalInvocationID.x);
  const int first = int(horizontal ? gl_GlobalInvocationID.x : gl_GlobalInvocationID.y) * kRun;
  if (line >= lines || first >= extent) return;
  const uint line_start = horizontal ? uint(line) * width : uint(line), stride = horizontal ? 1u : width;
  const int r = int(p.radius), taps = 2 * r + 1;
  if (r >= 1 && first - r >= 0 && first + kRun - 1 + r < extent) {
    // Word t of the window feeds pixel o with weight t - o.
    precise vec3 a0 = vec3(0.0), a1 = vec3(0.0), a2 = vec3(0.0), a3 = vec3(0.0);
    uint at = line_start + uint(first - r) * stride;
    vec3 v = tap(at);
    a0 += v * weights[0];
    v = tap(at += stride);
    a0 += v * weights[1];
    a1 += v * weights[0];
    v = tap(at += stride);
    a0 += v * weights[2];
    a1 += v * weights[1];
    a2 += v * weights[0];
    for (int t = 3; t < taps; ++t) {
      v = tap(at += stride);
      a0 += v * weights[t];
      a1 += v * weights[t - 1];
      a2 += v * weights[t - 2];
      a3 += v * weights[t - 3];
    }
    v = tap(at += stride);
    a1 += v * weights[taps - 1];
    a2 += v * weights[taps - 2];
    a3 += v * weights[taps - 3];
    v = tap(at += stride);
    a2 += v * weights[taps - 1];
    a3 += v * weights[taps - 2];
    v = tap(at += stride);
    a3 += v * weights[taps - 1];
    const uint out_at = line_start + uint(first) * stride;
    store(out_at, a0);
    store(out_at + stride, a1);
    store(out_at + 2u * stride, a2);
    store(out_at + 3u * stride, a3);
    return;
  }
  for (int along = first; along < min(first + kRun, extent); ++along) {
    precise vec3 acc = vec3(0.0);
    for (int k = -r; k <= r; ++k)
      acc += tap(line_start + uint(clamp(along + k, 0, extent - 1)) * stride) * weights[k + r];
    store(line_start + uint(along) * stride, acc);
  }
}
