#version 450
// Reaction fusion's output: the material value mapped to grey, colour, a tint, a mask, the
// palette, edges, a displacement, relief, contour lines or a duotone over the source.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "organic/reaction_fusion.glsl"

layout(std430, set = 0, binding = 2) readonly buffer FusionPalette { uint palette[]; };
layout(std430, set = 0, binding = 3) buffer OutPixels { uint out_pixels[]; };
layout(std430, set = 0, binding = 4) buffer FusionField { float field[]; };

vec4 unpack_unit(uint c) {
  return vec4(float(c & 0xFFu), float((c >> 8) & 0xFFu), float((c >> 16) & 0xFFu), float(c >> 24)) / 255.0;
}

uint pack_unit(vec4 c) {
  const uvec4 b = uvec4(clamp(c * 255.0 + 0.5, 0.0, 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

float field_at(int x, int y) {
  return field[clamp(y, 0, int(P.height) - 1) * int(P.width) + clamp(x, 0, int(P.width) - 1)];
}

vec4 source_at(int x, int y) {
  return unpack_unit(in_pixels[clamp(y, 0, int(P.height) - 1) * int(P.width) + clamp(x, 0, int(P.width) - 1)]);
}

// Premultiplied bilinear, edges clamped.
vec4 sample_source(vec2 q) {
  const vec2 b = floor(q);
  const vec2 t = q - b;
  const int x = int(b.x), y = int(b.y);
  vec4 s00 = source_at(x, y), s10 = source_at(x + 1, y), s01 = source_at(x, y + 1), s11 = source_at(x + 1, y + 1);
  s00.rgb *= s00.a;
  s10.rgb *= s10.a;
  s01.rgb *= s01.a;
  s11.rgb *= s11.a;
  const vec4 m = mix(mix(s00, s10, t.x), mix(s01, s11, t.x), t.y);
  return m.a > 0.0 ? vec4(m.rgb / m.a, m.a) : vec4(0.0);
}

void main() {
  const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
  if (x >= int(P.width) || y >= int(P.height)) return;
  const uint i = uint(y) * P.width + uint(x);
  const vec4 src = unpack_unit(in_pixels[i]);
  const bool from_field = P.output_mode >= 6u && P.output_mode <= 9u;
  const float v = from_field ? field[i] : pattern_value(material_domain(vec2(x, y)));
  const vec3 composite = vec3(P.composite_r, P.composite_g, P.composite_b);
  const float op = P.composite_opacity;
  const float S = clamp(P.scale, 8.0, max(8.0, float(min(P.width, P.height))));
  vec2 g = vec2(0.0);
  if (from_field) g = vec2(field_at(x + 1, y) - field_at(x - 1, y), field_at(x, y + 1) - field_at(x, y - 1)) * 0.5;
  vec4 c = src;
  switch (P.output_mode) {
    case 0u: c = vec4(vec3(v), src.a); break;
    case 1u: c = vec4(vec3(1.0 - v), src.a); break;
    case 2u: c = vec4(1.0 - v, v, clamp(4.0 * v * (1.0 - v), 0.0, 1.0), src.a); break;
    case 3u: c = vec4(mix(src.rgb, composite, clamp(v * op, 0.0, 1.0)), src.a); break;
    case 4u: c = vec4(src.rgb, src.a * v); break;
    case 5u: {
      uint index = uint(clamp(floor(v * 255.0 + 0.5), 0.0, 255.0));
      if (P.invert_colormap != 0u) index = 255u - index;
      c = vec4(mix(src.rgb, unpack_unit(palette[index]).rgb, op), src.a);
      break;
    }
    case 6u: {
      const vec2 gs = g * S / 64.0;
      c = vec4(mix(src.rgb, composite, clamp(2.75 * length(gs), 0.0, 1.0) * op), src.a);
      break;
    }
    case 7u:
      if (op > 0.0 || P.invert_output != 0u) c = sample_source(vec2(x, y) + g * S / 64.0 * (op * 120.0 * S / 64.0));
      break;
    case 8u: {
      const vec2 gs = g * S / 64.0;
      const vec3 n = normalize(vec3(-9.0 * P.light_strength * gs, 1.0));
      const float ce = cos(P.light_elevation);
      const vec3 l = vec3(cos(P.light_angle) * ce, sin(P.light_angle) * ce, sin(P.light_elevation));
      const float shade = max(dot(n, l), 0.0);
      const vec3 relief = mix(composite * (0.32 + 0.38 * v), composite, shade);
      c = vec4(mix(src.rgb, relief, op), src.a);
      break;
    }
    case 9u: {
      const float levels = 7.0 + 3.0 * clamp(P.sharpness, 0.2, 4.0) + clamp(P.detail, 1.0, 8.0);
      const float footprint = (abs(g.x) + abs(g.y)) * levels / 2.0;
      const float line = periodic_line(v * levels, 0.055, footprint);
      c = vec4(mix(src.rgb, composite, clamp(line * op, 0.0, 1.0)), src.a);
      break;
    }
    case 10u: c = vec4(mix(vec3(P.duo_r, P.duo_g, P.duo_b), composite, v), src.a); break;
    default: break;
  }
  if (P.invert_output != 0u) c.rgb = vec3(1.0) - c.rgb;
  out_pixels[i] = pack_unit(c);
}
