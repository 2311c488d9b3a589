#version 450
// Morphogenesis: twenty seeded cosine waves over a warped, optionally stretched domain, their
// value over their slope a distance to the pattern's level, the coverage of the chosen pattern
// drawn in grey, in two colours or as a tint. The CPU twin (gpu/organic/morphogenesis_kernel.cpp)
// takes the same steps.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"

layout(std140, set = 0, binding = 0) readonly buffer MorphogenesisParams {
  uint width;
  uint height;
  uint seed;
  uint pattern;
  float spacing;
  float thickness;
  float bend;
  float influence;
  float phase;
  float detail;
  float stretch;
  float angle;
  float softness;
  float contour_density;
  uint output_mode;
  uint invert;
  float fg_r, fg_g, fg_b;
  float bg_r, bg_g, bg_b;
  uint _pad0, _pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

const float kTau = 6.28318530718;

uint morph_hash(uint v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}
float morph_random(uint salt) { return float(morph_hash(p.seed ^ salt) & 16777215u) / 16777215.0; }

vec4 premultiplied_unit(ivec2 q) {
  q = clamp(q, ivec2(0), ivec2(int(p.width) - 1, int(p.height) - 1));
  vec4 c = unpack_rgba(source_pixels[uint(q.y) * p.width + uint(q.x)]) / 255.0;
  return vec4(c.rgb * c.a, c.a);
}

// The picture's brightness at a point between pixels (0.5 where it is transparent).
float guide_at(vec2 at) {
  vec2 f0 = floor(at), f = at - f0;
  ivec2 i0 = ivec2(clamp(f0, vec2(-1.0), vec2(float(p.width), float(p.height))));
  vec4 c = mix(mix(premultiplied_unit(i0), premultiplied_unit(i0 + ivec2(1, 0)), f.x),
               mix(premultiplied_unit(i0 + ivec2(0, 1)), premultiplied_unit(i0 + ivec2(1, 1)), f.x), f.y);
  float luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return c.a > 0.0001 ? luma / c.a : 0.5;
}

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (g.x >= p.width || g.y >= p.height) return;
  uint index = g.y * p.width + g.x;
  uint word = source_pixels[index];
  float spacing = max(p.spacing, 2.0);
  float bend = 0.95 * p.bend;
  float phase = kTau * p.phase;
  vec2 at = (vec2(g) + 0.5 - vec2(float(p.width), float(p.height)) * 0.5) / spacing;
  // The stretch shortens the domain along its axis; its Jacobian is folded into the slope below.
  vec2 axis = vec2(cos(p.angle), sin(p.angle));
  float squeeze = p.stretch > 0.0 ? 1.0 / (1.0 + 5.0 * p.stretch) : 1.0;
  at -= axis * dot(at, axis) * (1.0 - squeeze);

  const vec2 dirs[4] = vec2[4](vec2(0.94, 0.35) * 0.19, vec2(-0.45, 0.89) * 0.23, vec2(0.28, 0.96) * 0.17,
                               vec2(0.78, -0.63) * 0.21);
  const uint warp_salts[4] = uint[4](107u, 271u, 433u, 631u);
  const float speeds[4] = float[4](1.0, -2.0, -1.0, 2.0);
  float s[4], c[4];
  for (int i = 0; i < 4; ++i) {
    float a = dot(dirs[i] * kTau, at) + kTau * morph_random(warp_salts[i]) + speeds[i] * phase;
    s[i] = sin(a), c[i] = cos(a);
  }
  vec2 q = at + vec2(0.65 * s[0] + 0.35 * s[1], 0.65 * s[2] + 0.35 * s[3]) * bend;
  // Rows of the warp's Jacobian: d(q.x)/d(at), d(q.y)/d(at).
  vec2 jx = vec2(1.0, 0.0) + (dirs[0] * kTau * 0.65 * c[0] + dirs[1] * kTau * 0.35 * c[1]) * bend;
  vec2 jy = vec2(0.0, 1.0) + (dirs[2] * kTau * 0.65 * c[2] + dirs[3] * kTau * 0.35 * c[3]) * bend;

  float field = 0.0;
  vec2 slope = vec2(0.0);
  float harmonic = 0.55 * clamp(p.detail, 0.0, 1.0);
  float base_turn = kTau * morph_random(977u);
  for (uint k = 0u; k < 20u; ++k) {
    uint salt = 7919u * k;
    float theta = (float(k) + 0.5 + (morph_random(salt + 17u) - 0.5) * 0.72) * 3.14159265359 / 20.0 + base_turn;
    vec2 dir = vec2(cos(theta), sin(theta));
    float freq = kTau * mix(0.92, 1.08, morph_random(salt + 31u));
    float offset = kTau * morph_random(salt + 53u);
    float speed = float(int(morph_hash(p.seed ^ (salt + 79u)) % 5u) - 2) * phase;
    float amp = mix(0.85, 1.15, morph_random(salt + 101u));
    float t = freq * dot(q, dir) + offset + speed;
    field += amp * cos(t);
    slope -= amp * sin(t) * freq * dir;
    if (harmonic > 0.0) {
      field += harmonic * amp * cos(2.0 * t + offset);
      slope -= harmonic * amp * sin(2.0 * t + offset) * 2.0 * freq * dir;
    }
  }
  float scale = 0.31622776602 / sqrt(1.0 + harmonic * harmonic);
  field *= scale;
  slope *= scale;
  // Back to the domain before the warp, then before the stretch.
  slope = vec2(dot(slope, vec2(jx.x, jy.x)), dot(slope, vec2(jx.y, jy.y)));
  slope -= axis * dot(slope, axis) * (1.0 - squeeze);

  float norm = sqrt(dot(slope, slope) + 2.25);
  float distance = field / norm;
  float footprint = max(0.55 * (abs(slope.x) + abs(slope.y)) / norm / spacing, 0.45 / spacing);
  float field_footprint = max(0.55 * (abs(slope.x) + abs(slope.y)) / spacing, 0.45 / spacing);
  float bias = 0.0;
  float influence = clamp(p.influence, 0.0, 1.0);
  if (influence > 0.0) {
    float reach = max(0.38 * spacing, 1.0);
    vec2 centre = vec2(g) + 0.5;
    float sum = 0.0, gx = 0.0, gy = 0.0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        float w = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0);
        float v = guide_at(centre + vec2(float(i), float(j)) * reach - 0.5);
        sum += w * v;
        gx += w * float(i) * v;
        gy += w * float(j) * v;
      }
    float guide = sum / 16.0;
    float widen = 0.2 * influence * (abs(gx) + abs(gy)) / (8.0 * reach);
    bias = (guide - 0.5) * influence;
    distance += 0.2 * bias;
    footprint += widen;
    field_footprint += widen;
  }

  float softness = clamp(p.softness, 0.0, 1.0), thickness = clamp(p.thickness, 0.0, 1.0);
  float coverage;
  if (p.pattern == 1u) {
    float half_width = mix(0.012, 0.17, thickness), edge = footprint + 0.12 * softness;
    coverage = 1.0 - smoothstep(half_width - edge, half_width + edge, abs(distance));
  } else if (p.pattern == 2u) {
    float level = mix(2.1, 0.25, thickness), edge = field_footprint + 0.8 * softness;
    coverage = smoothstep(level - edge, level + edge, field + 1.6 * bias);
  } else if (p.pattern == 3u) {
    float half_width = mix(0.008, 0.10, thickness), edge = footprint + 0.12 * softness;
    coverage = 1.0 - smoothstep(half_width - edge, half_width + edge, abs(field - 0.95) / norm);
  } else if (p.pattern == 4u) {
    float half_width = mix(0.025, 0.45, thickness);
    float density = clamp(p.contour_density, 1.0, 8.0);
    float level_footprint = field_footprint * 0.25 * density;
    float v = fract(field * 0.25 * density);
    float from_line = min(v, 1.0 - v);
    float band = 1.0 - smoothstep(half_width - level_footprint, half_width + level_footprint, from_line);
    coverage = mix(band, 2.0 * half_width, smoothstep(0.25, 0.65, level_footprint));
  } else {
    float level = (0.5 - thickness) * 0.36, edge = footprint + 0.16 * softness;
    coverage = smoothstep(level - edge, level + edge, distance);
  }
  if (p.invert != 0u) coverage = 1.0 - coverage;
  coverage = clamp(coverage, 0.0, 1.0);

  vec4 src = unpack_rgba(word);
  vec4 o;
  if (p.output_mode == 1u) {
    o = vec4(mix(vec3(p.bg_r, p.bg_g, p.bg_b), vec3(p.fg_r, p.fg_g, p.fg_b), coverage), 255.0);
  } else if (p.output_mode == 2u) {
    o = vec4(mix(src.rgb, src.rgb * vec3(p.fg_r, p.fg_g, p.fg_b) / 255.0, coverage), src.a);
  } else {
    o = vec4(vec3(coverage * 255.0), 255.0);
  }
  out_pixels[index] = pack_rgba(o);
}
