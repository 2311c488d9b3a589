#version 450
// Every pixel from the previous frame moved along its block's vector, with the previous pixel in
// place mixed in (trail) and the current pixel on top (residual); alpha is the current frame's.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "temporal_data_mosh.glsl"

vec4 previous_at(ivec2 at) { return unpack_rgba(previous_word(at)); }

bool near_integer(float v) { return abs(v - round(v)) <= 0.0001; }

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  uint current_word = current_pixels[i];
  uint bx = x / p.block_px, by = y / p.block_px;
  if (refresh_block(bx, by) || (p.residual >= 1.0 && p.trail <= 0.0)) {
    out_pixels[i] = current_word;
    return;
  }
  vec4 cur = unpack_rgba(current_word);
  vec2 mv = vec2(vectors[by * p.blocks_x + bx]) * p.motion_scale;
  vec4 moved;
  if (near_integer(mv.x) && near_integer(mv.y)) {
    moved = previous_at(ivec2(int(x), int(y)) + ivec2(round(mv)));
  } else {
    vec2 q = clamp(vec2(float(x), float(y)) + mv, vec2(0.0), vec2(float(p.width - 1u), float(p.height - 1u)));
    ivec2 a = ivec2(floor(q));
    vec2 f = fract(q);
    vec4 top = mix(previous_at(a), previous_at(a + ivec2(1, 0)), f.x);
    vec4 bottom = mix(previous_at(a + ivec2(0, 1)), previous_at(a + ivec2(1, 1)), f.x);
    moved = mix(top, bottom, f.y);
  }
  vec4 prev = previous_at(ivec2(int(x), int(y)));
  vec3 carried = cur.rgb;
  if (moved.a > 0.5 || prev.a != 0.0) carried = moved.rgb * (1.0 - p.trail) + prev.rgb * p.trail;
  vec3 rgb = carried * (1.0 - p.residual) + cur.rgb * p.residual;
  out_pixels[i] = pack_channel(rgb.r) | (pack_channel(rgb.g) << 8) | (pack_channel(rgb.b) << 16) |
                  (current_word & 0xFF000000u);
}
