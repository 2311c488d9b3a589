#version 450
// A scalar mask from packed RGBA8: alpha, or the Rec.709 luminance times alpha floored to a byte
// so that it matches the CPU's byte masks.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "mask_pipeline.glsl"
layout(std430, set = 0, binding = 1) readonly buffer LayerPixels { uint layer_pixels[]; };
layout(std430, set = 0, binding = 2) buffer MaskOut { float mask_out[]; };

#include "pixel.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 c = unpack_rgba(layer_pixels[i]) / 255.0;
  if (p.mode == 0u) {
    mask_out[i] = c.a;
    return;
  }
  precise float luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  precise float v = floor(luma * c.a * 255.0) / 255.0;
  mask_out[i] = v;
}
