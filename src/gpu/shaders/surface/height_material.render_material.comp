#version 450
// The layer seen through the material: refracted, blurred (through the pyramid for frosted
// glass), dispersed and tinted, lit with a highlight, rim light and caustic focus, and mixed
// back over the layer by the field's coverage.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "pixel.glsl"
#include "height_material.glsl"

vec4 layer_bilinear(vec2 at) {
  vec2 f0 = floor(at);
  vec2 f = at - f0;
  ivec2 i0 = ivec2(clamp(f0, vec2(-1.0), vec2(float(p.width), float(p.height))));
  vec4 a = hm_premultiplied(material_pixels[hm_index(hm_clamp(i0))]);
  vec4 b = hm_premultiplied(material_pixels[hm_index(hm_clamp(i0 + ivec2(1, 0)))]);
  vec4 c = hm_premultiplied(material_pixels[hm_index(hm_clamp(i0 + ivec2(0, 1)))]);
  vec4 d = hm_premultiplied(material_pixels[hm_index(hm_clamp(i0 + ivec2(1, 1)))]);
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec4 fine_texel(ivec2 q) {
  q = clamp(q, ivec2(0), ivec2(int(p.blur_width) - 1, int(p.blur_height) - 1));
  return transmission_fine[uint(q.y) * p.blur_width + uint(q.x)];
}

vec4 coarse_texel(ivec2 q, uint cw, uint ch) {
  q = clamp(q, ivec2(0), ivec2(int(cw) - 1, int(ch) - 1));
  return transmission_coarse[uint(q.y) * cw + uint(q.x)];
}

vec4 fine_bilinear(vec2 at) {
  vec2 f0 = floor(at), f = at - f0;
  ivec2 i0 = ivec2(clamp(f0, vec2(-1.0), vec2(float(p.blur_width), float(p.blur_height))));
  return mix(mix(fine_texel(i0), fine_texel(i0 + ivec2(1, 0)), f.x),
             mix(fine_texel(i0 + ivec2(0, 1)), fine_texel(i0 + ivec2(1, 1)), f.x), f.y);
}

vec4 coarse_bilinear(vec2 at) {
  uint cw = (p.blur_width + 1u) / 2u, ch = (p.blur_height + 1u) / 2u;
  vec2 f0 = floor(at), f = at - f0;
  ivec2 i0 = ivec2(clamp(f0, vec2(-1.0), vec2(float(cw), float(ch))));
  return mix(mix(coarse_texel(i0, cw, ch), coarse_texel(i0 + ivec2(1, 0), cw, ch), f.x),
             mix(coarse_texel(i0 + ivec2(0, 1), cw, ch), coarse_texel(i0 + ivec2(1, 1), cw, ch), f.x), f.y);
}

bool uses_pyramid() { return p.kind == 5u && p.radius_px > 4.0 && p.blur_scale >= 2.0; }

vec4 transmission_sample(vec2 at) {
  vec4 plain = layer_bilinear(at);
  if (!uses_pyramid()) return plain;
  vec4 fine = fine_bilinear((at + 0.5) / p.blur_scale - 0.5);
  vec4 coarse = coarse_bilinear((at + 0.5) / (2.0 * p.blur_scale) - 0.5);
  vec4 filtered = mix(fine, coarse, p.blur_lod);
  return p.radius_px < 8.0 ? mix(plain, filtered, smoothstep(4.0, 8.0, p.radius_px)) : filtered;
}

vec4 transmitted(vec2 at) {
  uint taps = min(max(p.sample_taps, 1u), 12u);
  float reach = p.kind == 5u ? p.radius_px : p.roughness * 24.0;
  if (reach <= 0.000001) return transmission_sample(at);
  vec2 stretch = vec2(1.0 + 2.0 * p.anisotropy, 1.0 - 0.65 * p.anisotropy);
  vec4 sum = vec4(0.0);
  for (uint tap = 0u; tap < taps; ++tap) {
    float phi = (float(tap) + 0.5) * 2.39996323 + 0.113 * p.seed;
    float radius = sqrt((float(tap) + 0.5) / float(taps)) * reach;
    sum += transmission_sample(at + vec2(cos(phi), sin(phi)) * radius * stretch);
  }
  return sum / float(taps);
}

vec3 unpremultiplied(vec4 c) { return c.a > 0.000001 ? c.rgb / c.a : vec3(0.0); }

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (g.x >= p.width || g.y >= p.height) return;
  ivec2 at = ivec2(g);
  uint index = hm_index(at);
  uint word = material_pixels[index];
  if (p.strength <= 0.000001 || p.mix_amount <= 0.000001 || p.ior <= 1.0001) {
    output_pixels[index] = word;
    return;
  }
  vec4 field = normal_values[index];
  float height = field.z, gradient = field.w;
  float coverage = smoothstep(0.0, max(p.feather * 0.2, 0.002), height);
  if (coverage <= 0.000001 || gradient <= 0.000001) {
    output_pixels[index] = word;
    return;
  }
  vec3 n = normalize(vec3(field.xy, 1.0));
  float ior = max(p.ior, 1.0001);
  float thickness = p.thickness_px * mix(0.35, 1.0, height);
  vec2 offset = n.xy * (1.0 - 1.0 / ior) * max(thickness, 0.0);
  vec2 here = vec2(at);
  vec3 light_through = unpremultiplied(transmitted(here + offset));
  if (p.dispersion_px > 0.000001) {
    float l = length(n.xy);
    vec2 dir = l > 0.0 ? n.xy / l : vec2(0.0);
    light_through.r = unpremultiplied(transmitted(here + offset + dir * p.dispersion_px)).r;
    light_through.b = unpremultiplied(transmitted(here + offset - dir * p.dispersion_px)).b;
  }
  light_through *= exp(-max(vec3(p.absorption_r, p.absorption_g, p.absorption_b), vec3(0.0)) * height * 2.5);

  vec3 light = normalize(vec3(p.light_x, p.light_y, 1.4));
  vec3 halfway = normalize(light + vec3(0.0, 0.0, 1.0));
  float f0 = (1.0 - ior) / (1.0 + ior);
  f0 *= f0;
  float facing = clamp(n.z, 0.0, 1.0);
  float fresnel = (f0 + (1.0 - f0) * pow(1.0 - facing, 5.0)) * p.fresnel;
  float highlight = pow(max(dot(n, halfway), 0.0), mix(96.0, 7.0, p.roughness)) * p.specular *
                    (0.16 + 2.4 * fresnel) * smoothstep(0.0, 0.008, gradient);
  float rim = pow(1.0 - facing, 2.2) * p.rim;
  float focus = 0.0;
  if (p.caustic > 0.000001) {
    vec2 nl = normal_values[hm_index(hm_clamp(at - ivec2(1, 0)))].xy;
    vec2 nr = normal_values[hm_index(hm_clamp(at + ivec2(1, 0)))].xy;
    vec2 nu = normal_values[hm_index(hm_clamp(at - ivec2(0, 1)))].xy;
    vec2 nd = normal_values[hm_index(hm_clamp(at + ivec2(0, 1)))].xy;
    float curvature = abs((nr.x - nl.x) + (nd.y - nu.y)) * 0.5;
    focus = pow(smoothstep(0.01, 0.18, clamp(2.0 * curvature + 0.8 * gradient, 0.0, 1.0)),
                mix(1.25, 5.0, p.caustic_sharpness)) * p.caustic * 0.9;
  }
  float shade = mix(p.ambient, 1.0, max(dot(n, light), 0.0));
  vec3 material = light_through * (1.0 - 0.55 * fresnel) * shade * (1.0 - (1.0 - shade) * p.shadow);
  if (p.kind == 5u) material = mix(material, vec3(0.94, 0.955, 0.97), clamp(2.2 * p.absorption_r, 0.0, 0.72));
  vec3 energy = vec3(highlight + 0.55 * rim) + vec3(0.72, 0.86, 1.0) * 0.28 * focus;
  material = 1.0 - (1.0 - clamp(material, 0.0, 1.0)) * exp(-energy);

  vec4 source = unpack_rgba(word);
  vec3 mixed = mix(hm_to_linear(source.rgb), material, clamp(p.mix_amount * p.strength * coverage, 0.0, 1.0));
  vec3 encoded = hm_to_srgb(mixed);
  uvec3 bytes = uvec3(floor(clamp(encoded, 0.0, 1.0) * 255.0 + 0.5));
  output_pixels[index] = bytes.r | (bytes.g << 8) | (bytes.b << 16) | (word & 0xFF000000u);
}
