#version 450
// The light composited back onto the layer by the optic's mode. The CPU walk's fields a, b and c
// are field a's first component, field b's second and field a's third: bloom binds its one
// field twice, halation and the flare two masks. Alpha is the layer's.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

float flare_channel(float sv, float tv, float m, float g, float t) {
  float add = clamp(min(mix(tv, 1.0, t) * m + tv * (0.45 * g), 1.0), 0.0, 1.0);
  return sv + (screen(sv, add) - sv) * p.intensity;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  vec3 s = decoded_at(i), tint = tint_decoded();
  vec3 f = vec3(field_a[i].x, field_b[i].y, field_a[i].z);
  float in_ = p.intensity;
  vec3 o;
  if (p.mode_id == 1u) {
    float mr = clamp(f.x, 0.0, 1.0), mo = clamp(f.y, 0.0, 1.0);
    o = clamp(s + tint * vec3(mr, mo, mo) * in_, 0.0, 1.0);
  } else if (p.mode_id == 2u) {
    o = vec3(screen(s.r, clamp(f.x * tint.r * in_, 0.0, 1.0)), screen(s.g, clamp(f.y * tint.g * in_, 0.0, 1.0)),
             screen(s.b, clamp(f.z * tint.b * in_, 0.0, 1.0)));
  } else if (p.mode_id == 3u) {
    float m = clamp(f.x, 0.0, 1.5), g = clamp(f.y, 0.0, 1.5);
    float t = smoothstep(0.45, 0.95, m);
    o = vec3(flare_channel(s.r, tint.r, m, g, t), flare_channel(s.g, tint.g, m, g, t),
             flare_channel(s.b, tint.b, m, g, t));
  } else if (p.mode_id == 4u) {
    vec3 mod_ = mix(vec3(1.0), tint, clamp(p.veil_w, 0.0, 1.0));
    o = vec3(screen(s.r, clamp(f.x * mod_.r * in_, 0.0, 1.0)), screen(s.g, clamp(f.y * mod_.g * in_, 0.0, 1.0)),
             screen(s.b, clamp(f.z * mod_.b * in_, 0.0, 1.0)));
  } else {
    float m = clamp(f.x + f.y * p.veil_w, 0.0, 1.0);
    o = vec3(s.r + (screen(s.r, m) - s.r) * in_, s.g + (screen(s.g, m) - s.g) * in_,
             s.b + (screen(s.b, m) - s.b) * in_);
  }
  out_pixels[i] = pack_encoded(vec3(srgb_encode(o.r), srgb_encode(o.g), srgb_encode(o.b)), layer[i]);
}
