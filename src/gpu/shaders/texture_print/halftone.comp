#version 450
// Halftone: every pixel against a rotated grid of cells whose pattern grows with the ink the
// source needs; monochrome, duotone or four CMYK plates, with an optional press model.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer HalftoneParams {
  uint width;
  uint height;
  uint pattern;
  uint color_mode;
  float angle_rad;
  float dot_size;
  float threshold;
  uint registration_marks;
  vec4 ink;
  vec4 paper;
  vec4 cmyk_angles;
  float dot_gain;
  float pad0;
  float pad1;
  float pad2;
  uint enhanced_mode;
  uint quality_octaves;
  uint print_seed;
  uint pad3;
  float black_generation;
  float ink_limit;
  float plate_curve;
  float trapping;
  float overprint;
  float paper_absorption;
  float registration_drift;
  float pad4;
  vec4 plate_offsets_01;
  vec4 plate_offsets_23;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "print_press.glsl"

const float kQuarterPi = 0.7853981634;

vec2 plate_offset(uint plate) {
  if (plate == 0u) return P.plate_offsets_01.xy;
  if (plate == 1u) return P.plate_offsets_01.zw;
  if (plate == 2u) return P.plate_offsets_23.xy;
  return P.plate_offsets_23.zw;
}

vec2 cell_offset(vec2 position, float theta, uint plate) {
  if (P.color_mode == 2u) position += plate_offset(plate);
  if (P.enhanced_mode == 1u) position += eq_press_registration(position, float(plate), P.registration_drift, P.print_seed);
  vec2 d = position - vec2(float(P.width), float(P.height)) * 0.5;
  float c = cos(theta), s = sin(theta);
  vec2 r = vec2(d.x * c + d.y * s, -d.x * s + d.y * c);
  float size = max(P.dot_size, 1.0);
  return r - (floor(r / size) + 0.5) * size;
}

float pattern_value(vec2 offset) {
  vec2 n = offset / (P.dot_size / 2.0);
  vec2 a = abs(n);
  if (P.pattern == 1u) return a.y;
  if (P.pattern == 2u) return max(a.x, a.y);
  if (P.pattern == 3u) return min(a.x, a.y);
  if (P.pattern == 4u) return a.x + a.y;
  if (P.pattern == 6u) return sqrt(0.55 * n.x * n.x + 1.45 * n.y * n.y);
  if (P.pattern == 7u) return pow(a.x * a.x * a.x + a.y * a.y * a.y, 1.0 / 3.0);
  return length(n);
}

float threshold_for_area(float a) {
  if (P.pattern == 1u) return a;
  if (P.pattern == 2u || P.pattern == 7u) return sqrt(a);
  if (P.pattern == 3u) return 1.0 - sqrt(1.0 - a);
  if (P.pattern == 4u) return a <= 0.5 ? sqrt(2.0 * a) : 1.0 + clamp(2.0 * (a - 0.5), 0.0, 1.0);
  return a <= kQuarterPi ? sqrt(a / kQuarterPi) : 1.0 + (sqrt(2.0) - 1.0) * (a - kQuarterPi) / (1.0 - kQuarterPi);
}

float soft_coverage(float t, float value) {
  float aa = max(1.25 / max(P.dot_size, 1.0), 0.0125);
  return 1.0 - smoothstep(t - aa, t + aa, value);
}

// The covered share of one plate's screen at this pixel.
float plate_coverage(vec2 pixel, float darkness, float theta, uint plate, bool gain, float tooth) {
  float ink = clamp(darkness + (P.threshold - 0.5) * 2.0, 0.0, 1.0);
  if (gain) ink = clamp(ink + clamp(P.dot_gain, 0.0, 1.0) * 0.35 * ink * (1.0 - ink), 0.0, 1.0);
  if (P.enhanced_mode == 1u) ink = eq_press_coverage(ink, P.plate_curve, P.trapping, P.paper_absorption, tooth);
  float value = pattern_value(cell_offset(pixel, theta, plate));
  float t = threshold_for_area(ink);
  float coverage = soft_coverage(t, value);
  if (P.pattern == 5u) coverage *= 1.0 - soft_coverage(t * 0.55, value);
  return coverage;
}

vec4 rgb_to_cmyk(vec3 c) {
  float k = 1.0 - max(c.r, max(c.g, c.b));
  if (k >= 1.0) return vec4(0.0, 0.0, 0.0, 1.0);
  return vec4((1.0 - c.r - k) / (1.0 - k), (1.0 - c.g - k) / (1.0 - k), (1.0 - c.b - k) / (1.0 - k), k);
}

float mark_coverage(vec2 p) {
  float cover = 0.0;
  vec2 size = vec2(float(P.width), float(P.height));
  for (int i = 0; i < 4; ++i) {
    vec2 centre = vec2((i & 1) == 0 ? 22.0 : size.x - 22.0, (i & 2) == 0 ? 22.0 : size.y - 22.0);
    vec2 d = p - centre;
    float ring = 1.0 - smoothstep(1.6 - 0.75, 1.6 + 0.75, abs(length(d) - 11.0));
    float h = (1.0 - smoothstep(1.0 - 0.75, 1.0 + 0.75, abs(d.y))) * (1.0 - smoothstep(19.0 - 0.75, 19.0 + 0.75, abs(d.x)));
    float v = (1.0 - smoothstep(1.0 - 0.75, 1.0 + 0.75, abs(d.x))) * (1.0 - smoothstep(19.0 - 0.75, 19.0 + 0.75, abs(d.y)));
    cover = max(cover, max(ring, max(h, v)));
  }
  return cover;
}

uint pack_unit(vec4 c) {
  uvec4 b = uvec4(floor(clamp(c, 0.0, 1.0) * 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  uint src = in_pixels[y * P.width + x];
  vec4 c = vec4(float(src & 0xFFu), float((src >> 8) & 0xFFu), float((src >> 16) & 0xFFu), float(src >> 24)) / 255.0;
  vec2 pixel = vec2(float(x), float(y));
  float tooth = P.enhanced_mode == 1u
                    ? eq_paper_fiber((pixel + 0.5) / vec2(float(P.width), float(P.height)), P.quality_octaves)
                    : 0.5;
  vec3 rgb;
  if (P.color_mode == 2u) {
    vec4 plates = P.enhanced_mode == 1u ? eq_press_cmyk(c.rgb, P.black_generation, P.ink_limit) : rgb_to_cmyk(c.rgb);
    float cc = plate_coverage(pixel, plates.x, P.cmyk_angles.x + P.angle_rad, 0u, true, tooth);
    float mc = plate_coverage(pixel, plates.y, P.cmyk_angles.y + P.angle_rad, 1u, true, tooth);
    float yc = plate_coverage(pixel, plates.z, P.cmyk_angles.z + P.angle_rad, 2u, true, tooth);
    float kc = plate_coverage(pixel, plates.w, P.cmyk_angles.w + P.angle_rad, 3u, true, tooth);
    if (P.enhanced_mode == 1u) {
      vec3 base = vec3(1.0 + (tooth - 0.5) * P.paper_absorption * 0.14);
      base = eq_press_overprint(base, vec3(0.05, 0.82, 0.9), cc, P.overprint);
      base = eq_press_overprint(base, vec3(0.86, 0.08, 0.58), mc, P.overprint);
      base = eq_press_overprint(base, vec3(0.98, 0.82, 0.08), yc, P.overprint);
      rgb = eq_press_overprint(base, vec3(0.025), kc, P.overprint);
    } else {
      rgb = vec3((1.0 - cc) * (1.0 - kc), (1.0 - mc) * (1.0 - kc), (1.0 - yc) * (1.0 - kc));
    }
  } else {
    float dark = 1.0 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    float mask = plate_coverage(pixel, dark, P.angle_rad, 0u, false, tooth);
    bool duotone = P.color_mode == 1u;
    if (P.enhanced_mode == 1u) {
      vec3 base = (duotone ? P.paper.rgb : vec3(1.0)) + (tooth - 0.5) * P.paper_absorption * 0.14;
      rgb = eq_press_overprint(base, duotone ? P.ink.rgb : vec3(0.0), mask, P.overprint);
    } else {
      rgb = duotone ? P.paper.rgb + (P.ink.rgb - P.paper.rgb) * mask : vec3(1.0 - mask);
    }
  }
  if (P.registration_marks == 1u) rgb *= 1.0 - mark_coverage(pixel + 0.5);
  out_pixels[y * P.width + x] = pack_unit(vec4(rgb, c.a));
}
