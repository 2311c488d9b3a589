#version 450
// The dither's threshold screen: one invocation a pixel, the gate, the threshold (matrix, hash
// or procedural field), the gamma-adjusted probe and the nearest level or palette entry.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer DitherParams {
  uint width;
  uint height;
  uint matrix_size;
  uint count;
  uint quant_mode;
  uint distance_mode;
  uint random;
  uint seed_lo;
  uint seed_hi;
  uint cell;
  uint identity_gamma;
  uint cycle_offset;
  float gamma;
  float spacing;
  float strength;
  float luminance_threshold;
  uint procedural;
  uint field_pattern_id;
  float field_cos;
  float field_sin;
  float field_inv_scale;
  float field_coord_scale;
  float field_cx;
  float field_cy;
  float field_intensity;
  float field_phase;
  uint field_warp_source;
  float field_warp_amount;
  uint field_blend_mode;
  uint field_secondary_pattern_id;
  float field_secondary_inv_scale;
  float field_secondary_cos;
  float field_secondary_sin;
  float field_secondary_intensity;
  float field_secondary_phase;
  float bg_r;
  float bg_g;
  float bg_b;
  uint palette_band;
  float pad2;
  float pad3;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_px[]; };
layout(std430, set = 0, binding = 2) readonly buffer Matrix { float matrix_values[]; };
layout(std430, set = 0, binding = 3) readonly buffer PalAdj { vec4 pal_adj[]; };
layout(std430, set = 0, binding = 4) readonly buffer PalOrig { vec4 pal_orig[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_px[]; };

#include "pixel.glsl"
#include "dither_field.glsl"

float luma709(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

float random_threshold(uint cx, uint cy) {
  uint h = cx * 0x9E3779B9u;
  h ^= cy * 0x85EBCA6Bu;
  h ^= P.seed_lo * 0xC2B2AE35u;
  h ^= P.seed_hi * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return (float(h >> 8) + 0.5) / 16777216.0;
}

float adjust(float v) { return P.identity_gamma == 1u ? v : pow(clamp(v / 255.0, 0.0, 1.0), P.gamma) * 255.0; }

float linear_srgb(float v) {
  float c = clamp(v / 255.0, 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

vec3 oklab_of(vec3 c) {
  float r = linear_srgb(c.r), g = linear_srgb(c.g), b = linear_srgb(c.b);
  float l = pow(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b, 1.0 / 3.0);
  float m = pow(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b, 1.0 / 3.0);
  float s = pow(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b, 1.0 / 3.0);
  return vec3(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
              1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
              0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s);
}

float nearest_level(float v) {
  uint best = 0u;
  float best_d = 1e30;
  for (uint i = 0u; i < P.count; ++i) {
    float d = abs(v - pal_adj[i].x);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return pal_orig[best].x;
}

float palette_distance(vec3 probe, vec3 probe_lab, vec3 t) {
  if (P.distance_mode == 3u) {
    vec3 d = probe_lab - t;
    return dot(d, d);
  }
  if (P.distance_mode == 0u) {
    vec3 d = probe - t;
    return dot(d, d);
  }
  if (P.distance_mode == 2u) {
    float d = luma709(probe) - luma709(t);
    return d * d;
  }
  float rm = (probe.r + t.r) / 2.0;
  vec3 d = probe - t;
  return (2.0 + rm / 256.0) * d.r * d.r + 4.0 * d.g * d.g + (2.0 + (255.0 - rm) / 256.0) * d.b * d.b;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  uint index = y * P.width + x;
  vec4 src = unpack_rgba(in_px[index]);
  float luma = luma709(src.rgb) / 255.0;
  if (P.luminance_threshold > 0.0 && luma < P.luminance_threshold) {
    out_px[index] = pack_rgba(vec4(P.bg_r, P.bg_g, P.bg_b, src.a));
    return;
  }
  uint cell = max(P.cell, 1u);
  uint cx = x / cell, cy = y / cell;
  float t;
  if (P.procedural == 1u) {
    t = procedural_threshold(x, y, luma);
  } else if (P.random == 1u) {
    t = random_threshold(cx, cy);
  } else {
    uint s = max(P.matrix_size, 1u);
    t = matrix_values[(cy % s) * s + (cx % s)];
  }
  float bias = (t - 0.5) * P.spacing * P.strength;
  vec3 probe = vec3(adjust(src.r) + bias, adjust(src.g) + bias, adjust(src.b) + bias);
  vec3 outc = vec3(0.0);
  if (P.quant_mode == 0u) {
    outc = vec3(nearest_level(probe.r), nearest_level(probe.g), nearest_level(probe.b));
  } else if (P.count > 0u) {
    uint best = 0u;
    if (P.palette_band == 1u) {
      float l = clamp(luma709(probe) / 255.0, 0.0, 1.0);
      best = min(uint(floor(l * float(P.count - 1u) + 0.5)), P.count - 1u);
    } else {
      vec3 lab = P.distance_mode == 3u ? oklab_of(probe) : vec3(0.0);
      float best_d = 1e30;
      for (uint i = 0u; i < P.count; ++i) {
        float d = palette_distance(probe, lab, pal_adj[i].xyz);
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
    }
    uint o = P.cycle_offset != 0u ? (best + P.cycle_offset) % P.count : best;
    outc = pal_orig[o].xyz;
  }
  out_px[index] = pack_rgba(vec4(outc, src.a));
}
