#version 450
// A solid colour through a scalar mask, over the source or behind it; the colour is not divided
// by the new alpha, as on the CPU.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "mask_pipeline.glsl"
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer Mask { float mask[]; };
layout(std430, set = 0, binding = 3) buffer PixelsOut { uint pixels_out[]; };

#include "pixel.glsl"

const uint PLACEMENT_OVER_SOURCE = 1u;

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 s = unpack_rgba(source_pixels[i]) / 255.0;
  precise float e = clamp(mask[i], 0.0, 1.0) * clamp(p.opacity, 0.0, 1.0);
  precise vec4 o;
  if (p.placement == PLACEMENT_OVER_SOURCE) {
    o.rgb = p.color.rgb * e + s.rgb * (1.0 - e);
    o.a = e + s.a * (1.0 - e);
  } else {
    o.rgb = s.rgb * s.a + p.color.rgb * e * (1.0 - s.a);
    o.a = s.a + e * (1.0 - s.a);
  }
  pixels_out[i] = pack_rgba(o * 255.0);
}
