#version 450
// The particle layer (premultiplied RGBA16F texels) over the source, by the blend style.
#extension GL_GOOGLE_include_directive : require
#include "particle_raster.glsl"
#include "pixel.glsl"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 2) readonly buffer Texels { uvec2 texels[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  uint i = y * P.width + x;
  uvec2 t = texels[i];
  vec4 target = vec4(unpackHalf2x16(t.x), unpackHalf2x16(t.y));
  float alpha = clamp(target.a * P.opacity, 0.0, 1.0);
  if (alpha <= 0.0001) {
    out_pixels[i] = src_pixels[i];
    return;
  }
  vec4 source = unpack_rgba(src_pixels[i]);
  vec3 s = source.rgb / 255.0;
  float sa = source.a / 255.0;
  vec3 p = clamp(target.rgb / max(target.a, 0.0001), 0.0, 1.0);
  float out_alpha = alpha + sa * (1.0 - alpha);
  vec3 premultiplied;
  if (P.blend_style == 1u) {
    premultiplied = min(s * sa + p * alpha, vec3(out_alpha));
  } else if (P.blend_style == 2u) {
    premultiplied = s * sa * (1.0 - alpha) + p * alpha * (1.0 - sa) + (s + p - s * p) * alpha * sa;
  } else {
    premultiplied = p * alpha + s * sa * (1.0 - alpha);
  }
  out_pixels[i] = pack_rgba(vec4(premultiplied / max(out_alpha, 0.000001), out_alpha) * 255.0);
}
