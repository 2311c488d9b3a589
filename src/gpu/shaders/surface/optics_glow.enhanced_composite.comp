#version 450
// The core and the tail mixed by the tail's share, tinted by the veil, screened onto the layer;
// the encode floors at 0 only, the pack clamps the rest.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "optics_glow.glsl"
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

float encode_floored(float v) {
  float x = max(v, 0.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float share = clamp(p.falloff, 0.0, 1.0);
  vec3 mod_ = mix(vec3(1.0), tint_decoded(), clamp(p.veil_w, 0.0, 1.0));
  vec3 energy = mix(field_a[i].rgb, field_b[i].rgb, share);
  vec3 light = max(energy * mod_ * p.intensity, vec3(0.0));
  vec3 s = decoded_at(i);
  vec3 o;
  for (int c = 0; c < 3; ++c) o[c] = encode_floored(screen(clamp(s[c], 0.0, 1.0), clamp(light[c], 0.0, 1.0)));
  out_pixels[i] = pack_encoded(o, layer[i]);
}
