#version 450
// The airbrush's final composite; gpu/filter/airbrush_kernel.cpp holds its CPU twin.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer AirbrushParams {
  uint width;
  uint height;
  uint seed;
  uint pad0;
  float smoothness;
  float detail;
  float glow;
  float glow_threshold;
  float spray;
  float saturation;
  float mix_value;
  float pad1;
  float clarity;
  float detail_mask_fade;
  float detail_fidelity;
  float edge_highlights;
  float glow_soft_knee;
  float glow_cloud_noise;
  float glow_radius_px;
  float glow_lod_blend;
  vec4 glow_tint;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer SoftenedPixels { uint softened_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer EdgeMask { float edge_mask[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 5) readonly buffer GlowLuminance { float glow_luminance[]; };
layout(std430, set = 0, binding = 6) readonly buffer GlowLuminanceNext { float glow_luminance_next[]; };

#include "pixel.glsl"

float hash01(uint x, uint y, uint s) {
  uint h = x * 0x9E3779B9u;
  h ^= y * 0x85EBCA6Bu;
  h ^= s * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return float(h >> 8) / 16777216.0;
}

float cloud_noise(vec2 q) {
  vec2 cell = floor(q);
  precise vec2 f = q - cell;
  precise vec2 b = f * f * (3.0 - 2.0 * f);
  uint cx = uint(cell.x), cy = uint(cell.y), s = p.seed + 911u;
  float a = hash01(cx, cy, s), c = hash01(cx + 1u, cy, s);
  float d = hash01(cx, cy + 1u, s), e = hash01(cx + 1u, cy + 1u, s);
  precise float top = a + (c - a) * b.x;
  precise float bottom = d + (e - d) * b.x;
  precise float v = top + (bottom - top) * b.y;
  return v;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 src = unpack_rgba(source_pixels[i]);
  vec3 soft = unpack_rgba(softened_pixels[i]).rgb;
  float e = clamp(edge_mask[i], 0.0, 1.0);
  precise float feathered = pow(e, 2.2 - 1.65 * p.detail_mask_fade);
  precise float preserve = clamp(feathered * p.detail * (0.25 + 0.75 * p.detail_fidelity), 0.0, 1.0);
  precise float smooth_mix = clamp(p.smoothness * (1.0 - 0.86 * preserve), 0.0, 1.0);
  precise vec3 smoothed = src.rgb + (soft - src.rgb) * smooth_mix;
  precise vec3 base = smoothed + (src.rgb - soft) * p.clarity * 0.65;
  float knee = max(p.glow_soft_knee, 0.0001);
  precise float g = glow_luminance[i] + (glow_luminance_next[i] - glow_luminance[i]) * p.glow_lod_blend;
  precise float t = clamp((g - (p.glow_threshold - knee)) / (2.0 * knee), 0.0, 1.0);
  precise float highlight = t * t * (3.0 - 2.0 * t) * p.glow;
  precise float cloud = 1.0 + (cloud_noise(vec2(x, y) / 24.0) - 0.5) * p.glow_cloud_noise;
  precise vec3 edge_light = (255.0 - base) * e * p.edge_highlights * 0.18;
  precise vec3 glow_rgb = base + edge_light + p.glow_tint.rgb * 255.0 * highlight * cloud * 0.32;
  precise float spray = (hash01(x, y, p.seed) - 0.5) * p.spray * 34.0 * (0.35 + 0.65 * (1.0 - e));
  precise vec3 sprayed = glow_rgb + spray;
  precise float grey = 0.299 * sprayed.r + 0.587 * sprayed.g + 0.114 * sprayed.b;
  precise vec3 saturated = grey + (sprayed - grey) * p.saturation;
  precise vec3 rgb = src.rgb + (saturated - src.rgb) * p.mix_value;
  out_pixels[i] = pack_rgba(vec4(rgb, src.a));
}
