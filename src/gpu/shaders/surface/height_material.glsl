// The height material's block, bindings and helpers, shared by its normal and material passes.
// The CPU twin (gpu/surface/height_material_cpu.cpp) repeats every step here in the same order.
layout(std140, set = 0, binding = 0) readonly buffer HeightMaterialParams {
  uint width;
  uint height;
  uint kind;
  uint sample_taps;
  float normal_strength;
  float thickness_px;
  float ior;
  float roughness;
  float dispersion_px;
  float fresnel;
  float specular;
  float mix_amount;
  float perturbation;
  float feature_scale_px;
  float seed;
  float flow;
  float anisotropy;
  float light_x;
  float light_y;
  float caustic;
  float caustic_sharpness;
  float center_x;
  float center_y;
  float radius_px;
  float feather;
  float absorption_r;
  float absorption_g;
  float absorption_b;
  float strength;
  float rim;
  float ambient;
  float shadow;
  uint blur_width;
  uint blur_height;
  float blur_scale;
  float blur_lod;
} p;
layout(std430, set = 0, binding = 1) readonly buffer MaterialPixels { uint material_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer HeightValues { float height_values[]; };
layout(std430, set = 0, binding = 3) buffer NormalValues { vec4 normal_values[]; };
layout(std430, set = 0, binding = 4) readonly buffer TransmissionFine { vec4 transmission_fine[]; };
layout(std430, set = 0, binding = 5) readonly buffer TransmissionCoarse { vec4 transmission_coarse[]; };
layout(std430, set = 0, binding = 6) buffer OutputPixels { uint output_pixels[]; };

const float kHmTau = 6.28318530718;

ivec2 hm_clamp(ivec2 q) { return clamp(q, ivec2(0), ivec2(int(p.width) - 1, int(p.height) - 1)); }
uint hm_index(ivec2 q) { return uint(q.y) * p.width + uint(q.x); }

#include "value_noise.glsl"

float hm_base(ivec2 q) { return clamp(height_values[hm_index(hm_clamp(q))], 0.0, 1.0); }

// The field at a pixel with the kind's structure over it.
float hm_height(ivec2 at) {
  ivec2 c = hm_clamp(at);
  float base = hm_base(c);
  if (base <= 0.000001) return 0.0;
  if (p.perturbation <= 0.000001) return base;
  vec2 q = vec2(c) / max(p.feature_scale_px, 1.0);
  float coverage = smoothstep(0.0, max(p.feather * 0.2, 0.002), base);
  float g;
  if (p.kind == 0u) {
    g = (eq_fbm4(q + vec2(p.flow, -p.flow) * 2.0 + p.seed * 0.013) - 0.47) * 0.9;
  } else if (p.kind <= 3u) {
    float r = length(vec2(c) - vec2(p.center_x, p.center_y)) / max(p.radius_px, 1.0);
    g = sqrt(max(1.0 - r * r, 0.0)) - 0.5;
  } else if (p.kind == 4u) {
    float a = atan(p.light_y, p.light_x);
    float t = dot(q, vec2(cos(a), sin(a))) + p.flow;
    g = abs(fract(t) * 2.0 - 1.0) - 0.25;
  } else if (p.kind == 5u) {
    g = eq_fbm4(vec2(q.x * (1.0 + 2.0 * p.anisotropy), q.y) + p.seed * 0.021) - 0.5;
  } else if (p.kind == 6u) {
    float ca = cos(p.center_x), sa = sin(p.center_x);
    vec2 r = vec2(q.x * ca + q.y * sa, -q.x * sa + q.y * ca) + vec2(0.137, 0.193) * p.seed;
    float phase = kHmTau * p.flow;
    g = 0.25 * (sin(kHmTau * 1.54304893 * r.x + phase) + sin(kHmTau * 1.63615403 * r.y - 2.0 * phase));
  } else if (p.kind == 7u) {
    g = (eq_fbm4(q * 0.72 + p.seed * 0.009) - 0.5) * 0.45;
  } else {
    vec2 cell = floor(q), local = fract(q) - 0.5;
    float enabled = step(1.0 - clamp(p.perturbation, 0.0, 1.0), eq_hash21(cell + p.seed));
    g = (sqrt(max(1.0 - min(5.2 * dot(local, local), 1.0), 0.0)) - 0.45) * enabled;
  }
  return clamp(0.5 + g * p.perturbation, 0.0, 1.0) * base * coverage;
}

vec3 hm_to_linear(vec3 c) {
  vec3 s = c / 255.0;
  return mix(s / 12.92, pow((s + 0.055) / 1.055, vec3(2.4)), greaterThan(s, vec3(0.04045)));
}

vec3 hm_to_srgb(vec3 l) {
  l = clamp(l, 0.0, 1.0);
  return mix(l * 12.92, 1.055 * pow(l, vec3(1.0 / 2.4)) - 0.055, greaterThan(l, vec3(0.0031308)));
}

// A packed pixel as premultiplied linear light.
vec4 hm_premultiplied(uint word) {
  vec4 c = unpack_rgba(word);
  float a = c.a / 255.0;
  return vec4(hm_to_linear(c.rgb) * a, a);
}
