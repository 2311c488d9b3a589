// Risograph: one to four spot inks, each printed solid or as a rotated dot screen at its own
// registration offset, multiplied onto the paper; grain last. Both entries share this body; the
// enhanced one runs the press model (paper fibre, coverage curve, ink limit, overprint).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer RisographParams {
  uint width;
  uint height;
  uint color_count;
  uint halftone_on;
  vec4 ink[4];
  vec2 offset0;
  vec2 offset1;
  vec2 offset2;
  vec2 offset3;
  float paper_grain;
  float saturation;
  float dot_size;
  float grain_seed;
  vec4 paper_color;
  vec4 screen_angles;
  float ink_density;
  float ink_spread;
  float ink_texture;
  float pad0;
  uint enhanced_mode;
  uint quality_octaves;
  uint print_seed;
  uint pad1;
  float black_generation;
  float ink_limit;
  float plate_curve;
  float trapping;
  float overprint;
  float paper_absorption;
  float registration_drift;
  float pad2;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer OutPixels { uint out_pixels[]; };

#include "print_press.glsl"

vec2 ink_offset(uint layer) {
  if (layer == 0u) return P.offset0;
  if (layer == 1u) return P.offset1;
  if (layer == 2u) return P.offset2;
  return P.offset3;
}

float luminance(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

vec3 unpack_rgb(uint v) { return vec3(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu)) / 255.0; }

vec3 sample_bilinear(vec2 f) {
  vec2 p = clamp(f, vec2(0.0), vec2(float(P.width - 1u), float(P.height - 1u)));
  uint x0 = uint(p.x), y0 = uint(p.y);
  uint x1 = min(x0 + 1u, P.width - 1u), y1 = min(y0 + 1u, P.height - 1u);
  vec2 t = p - vec2(float(x0), float(y0));
  vec3 top = mix(unpack_rgb(in_pixels[y0 * P.width + x0]), unpack_rgb(in_pixels[y0 * P.width + x1]), t.x);
  vec3 bottom = mix(unpack_rgb(in_pixels[y1 * P.width + x0]), unpack_rgb(in_pixels[y1 * P.width + x1]), t.x);
  return mix(top, bottom, t.y);
}

vec3 resaturate(vec3 rgb, float s) {
  float l = luminance(rgb);
  return clamp(l + (rgb - l) * s, 0.0, 1.0);
}

// Achromatic darkness prints with the ink's own black share; colour prints by the projection of
// the source's chroma onto the ink's.
float ink_amount_for(vec3 source, vec3 ink) {
  vec3 src_cmy = 1.0 - source, ink_cmy = 1.0 - ink;
  float src_k = min(src_cmy.r, min(src_cmy.g, src_cmy.b)), ink_k = min(ink_cmy.r, min(ink_cmy.g, ink_cmy.b));
  vec3 src_chroma = src_cmy - src_k, ink_chroma = ink_cmy - ink_k;
  float len = length(ink_chroma);
  float chromatic = len > 1e-6 ? dot(src_chroma, ink_chroma) / len : 0.0;
  return clamp(ink_k * src_k + chromatic, 0.0, 1.0);
}

float riso_hash(vec2 p, float seed) { return fract(sin(dot(p + vec2(seed, 1.7 * seed), vec2(127.1, 311.7))) * 43758.5453); }

float apply_dot_gain(float a) {
  a = clamp(a, 0.0, 1.0);
  return clamp(a + P.ink_spread * 0.42 * sqrt(a) * (1.0 - a), 0.0, 1.0);
}

float halftone_mask(vec2 pixel, float a, float angle, float layer) {
  if (a <= 0.0001) return 0.0;
  float s = max(P.dot_size, 1.0);
  vec2 q = pixel + 0.5 - vec2(float(P.width), float(P.height)) * 0.5;
  float c = cos(angle), n = sin(angle);
  vec2 screen = vec2(q.x * c - q.y * n, q.x * n + q.y * c) / s;
  vec2 cell = floor(screen);
  float dot_jitter = (riso_hash(cell, 31.0 + 13.0 * layer) - 0.5) * P.ink_texture * 0.18;
  vec2 centre_jitter = vec2(riso_hash(cell, 47.0 + 17.0 * layer) - 0.5, riso_hash(cell, 73.0 + 19.0 * layer) - 0.5) *
                       P.ink_texture * 0.18;
  vec2 local = (screen - cell - 0.5 - centre_jitter) * 2.0;
  float radius = clamp(sqrt(clamp(a, 0.0, 1.0)) + dot_jitter, 0.0, 1.35);
  return 1.0 - smoothstep(radius - 1.0 / s, radius + 1.0 / s, length(local));
}

float apply_ink_texture(float m, vec2 pixel, float layer, float a) {
  if (P.ink_texture <= 0.0001 || m <= 0.0001) return m;
  float fine = riso_hash(pixel, 101.0 + 23.0 * layer);
  float tooth = riso_hash(floor(pixel * 0.5), 149.0 + 29.0 * layer);
  float transfer = mix(fine, tooth, 0.45);
  float retention = mix(1.0, 0.84 + 0.3 * transfer, P.ink_texture);
  float dry = (1.0 - clamp(a, 0.0, 1.0)) * P.ink_texture * 0.18;
  return clamp(m * retention - dry * m * (1.0 - m), 0.0, 1.0);
}

float ink_mask(vec2 pixel, float a, uint layer) {
  float raw = P.halftone_on == 1u ? halftone_mask(pixel, a, P.screen_angles[layer], float(layer))
                                  : smoothstep(0.05, 0.6, a);
  return clamp(apply_ink_texture(raw, pixel, float(layer), a) * P.ink_density, 0.0, 1.0);
}

vec3 print_ink_legacy(vec3 paper, vec2 pixel, uint layer) {
  vec3 ink = P.ink[layer].rgb;
  vec3 s = resaturate(sample_bilinear(pixel + ink_offset(layer)), P.saturation);
  float a = apply_dot_gain(ink_amount_for(s, ink));
  return paper + (paper * ink - paper) * ink_mask(pixel, a, layer);
}

vec3 print_ink_enhanced(vec3 paper, vec2 pixel, uint layer, float fibre) {
  vec3 ink = P.ink[layer].rgb;
  vec2 o = ink_offset(layer) + eq_press_registration(pixel, float(layer), P.registration_drift, P.print_seed);
  vec3 s = resaturate(sample_bilinear(pixel + o), P.saturation);
  float a = apply_dot_gain(ink_amount_for(s, ink));
  if (layer == 0u) a = max(a, (1.0 - luminance(s)) * P.black_generation * 0.55);
  a = eq_press_coverage(a, P.plate_curve, P.trapping, P.paper_absorption, fibre);
  a = min(a, (1.0 + 3.0 * P.ink_limit) / float(max(P.color_count, 1u)));
  return eq_press_overprint(paper, ink, ink_mask(pixel, a, layer), P.overprint);
}

void shade_risograph(bool enhanced) {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  vec2 pixel = vec2(float(x), float(y));
  vec3 paper = P.paper_color.rgb;
  float fibre = 0.5;
  if (enhanced) {
    fibre = eq_paper_fiber((pixel + 0.5) / vec2(float(max(P.width, 1u)), float(max(P.height, 1u))), P.quality_octaves);
    paper = clamp(paper + (fibre - 0.5) * P.paper_absorption * 0.15, 0.0, 1.0);
  }
  uint n = min(P.color_count, 4u);
  for (uint i = 0u; i < n; ++i)
    paper = enhanced ? print_ink_enhanced(paper, pixel, i, fibre) : print_ink_legacy(paper, pixel, i);
  if (P.paper_grain > 0.0001) {
    float g = P.paper_grain;
    float noise = riso_hash(pixel, P.grain_seed);
    float tooth = riso_hash(vec2(3.0 * pixel.x + 17.0, 3.0 * pixel.y + 11.0), P.grain_seed + 9.0) - 0.5;
    paper = clamp(paper + tooth * g * 0.045 - pow(noise, 6.0) * g * 0.28, 0.0, 1.0);
  }
  // Alpha is the source byte itself: ink never changes coverage.
  uvec3 b = uvec3(floor(clamp(paper, 0.0, 1.0) * 255.0));
  out_pixels[y * P.width + x] = b.r | (b.g << 8) | (b.b << 16) | (in_pixels[y * P.width + x] & 0xFF000000u);
}
