#version 450
// The watercolour composite: a posterised, softened copy laid over the source through the wash
// mask, darkened at edges, wet edges and pools, granulated and lifted by the paper, with blooms.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer WatercolorParams {
  uint width;
  uint height;
  uint steps;
  uint pad0;
  float power;
  float edge_strength;
  float brightness;
  float mix_value;
  float paper_grain;
  float granulation;
  float pigment_pooling;
  float wet_edge;
  float bloom;
  uint noise_octaves;
  uint pad1;
  uint pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer SoftenedPixels { uint softened_pixels[]; };
layout(std430, set = 0, binding = 3) readonly buffer WashMask { float wash_mask[]; };
layout(std430, set = 0, binding = 4) readonly buffer EdgeMask { float edge_mask[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"
#include "paper_pigment.glsl"

float watercolor_wash_at(ivec2 q) {
  q = clamp(q, ivec2(0), ivec2(int(p.width) - 1, int(p.height) - 1));
  return clamp(wash_mask[uint(q.y) * p.width + uint(q.x)], 0.0, 1.0);
}

float watercolor_wash_average(ivec2 q, int r) {
  precise float axial = watercolor_wash_at(q + ivec2(r, 0)) + watercolor_wash_at(q - ivec2(r, 0)) +
                        watercolor_wash_at(q + ivec2(0, r)) + watercolor_wash_at(q - ivec2(0, r));
  precise float diagonal = watercolor_wash_at(q + ivec2(r, r)) + watercolor_wash_at(q + ivec2(r, -r)) +
                           watercolor_wash_at(q + ivec2(-r, r)) + watercolor_wash_at(q + ivec2(-r, -r));
  return (4.0 * watercolor_wash_at(q) + axial + 0.7 * diagonal) / 10.8;
}

float watercolor_channel(float src, float soft, float darken, float lift) {
  float levels = float(max(p.steps, 2u) - 1u);
  precise float poster = floor(soft / 255.0 * levels + 0.5) / levels * 255.0;
  precise float paint = src + (poster - src) * p.power;
  return clamp(paint * darken + lift, 0.0, 255.0);
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec4 src = unpack_rgba(source_pixels[i]);
  if (p.mix_value <= 0.0 || src.a == 0.0) {
    out_pixels[i] = source_pixels[i];
    return;
  }
  vec4 soft = unpack_rgba(softened_pixels[i]);
  ivec2 q = ivec2(x, y);
  float wash = clamp(wash_mask[i], 0.0, 1.0), edge = clamp(edge_mask[i], 0.0, 1.0);
  vec2 uv = (vec2(x, y) + 0.5) / vec2(p.width, p.height);
  float paper = eq_paper_fiber(uv, p.noise_octaves);
  float near = watercolor_wash_average(q, 2), broad = watercolor_wash_average(q, 5);
  float gradient = length(vec2(watercolor_wash_at(q + ivec2(2, 0)) - watercolor_wash_at(q - ivec2(2, 0)),
                               watercolor_wash_at(q + ivec2(0, 2)) - watercolor_wash_at(q - ivec2(0, 2))));

  float valley = clamp(0.72 - paper, 0.0, 1.0);
  float pigment =
      clamp(eq_pigment_granulation(wash, paper, p.granulation) + valley * wash * p.paper_grain * 0.72, 0.0, 1.0);
  float wet = clamp((gradient * 2.4 + abs(near - wash) * 1.8) * p.wet_edge, 0.0, 0.9);
  float pooling = clamp((max(wash - broad, 0.0) * 3.2 + valley * wash * 0.55) * p.pigment_pooling, 0.0, 0.85);

  float local_mix = clamp(p.mix_value * (0.52 + 0.48 * pigment), 0.0, 1.0);
  float darken = clamp(1.0 - edge * p.edge_strength - wet * 0.72 - pooling * 0.82, 0.0, 1.0);
  float lift = p.brightness * 255.0 * (1.0 - wash * 0.35);

  float bloom_band = clamp(max(broad - wash, 0.0) * 3.0 + (1.0 - edge) * 0.16, 0.0, 1.0);
  float fibre_lift = (paper - 0.5) * p.paper_grain * 24.0;
  float granule = valley * pigment * p.granulation * 38.0;
  vec3 o;
  for (int c = 0; c < 3; ++c) {
    float painted = watercolor_channel(src[c], soft[c], darken, lift);
    float bloom_colour = max(soft[c] - src[c], 0.0) * p.bloom * (0.65 + bloom_band * 1.8);
    painted = clamp(painted + bloom_colour + (fibre_lift - granule), 0.0, 255.0);
    o[c] = floor(src[c] + (painted - src[c]) * local_mix + 0.5);
  }
  out_pixels[i] = pack_rgba(vec4(o, src.a));
}
