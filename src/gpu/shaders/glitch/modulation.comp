#version 450
// Colours the carrier: one invocation per scan line (linear) or per pixel (radial).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "modulation.glsl"

void render_pixel_radial(uint id) {
  if (id >= P.width * P.height) return;
  ivec2 q = ivec2(int(id % P.width), int(id / P.width));
  vec2 c = radial_centre();
  vec2 d = vec2(q) - c;
  float r = length(d);
  vec2 dir = r > 0.0 ? d / r : vec2(1.0, 0.0);
  vec2 red = c + dir * (r + P.chroma_px), blue = c + dir * (r - P.chroma_px);
  vec3 masks = vec3(stamp_at(ivec2(int(round_away(red.x)), int(round_away(red.y)))), stamp_at(q),
                    stamp_at(ivec2(int(round_away(blue.x)), int(round_away(blue.y)))));
  vec4 src = source_at(id);
  float scan_pos = r / max(max_radius(), 1.0);
  float phase = P.omega * r + P.phase_off;
  out_pixels[id] = shade(src, masks, ink_of(palette_coord(src, masks, scan_pos, phase)));
}

void render_line(uint line) {
  if (line >= P.n_lines) return;
  uint len = major_length();
  bool stamped = P.carrier_shape != 0u;
  float acc = 0.0, chroma = P.omega * P.chroma_px;
  for (uint step = 0u; step < len; ++step) {
    ivec2 pixel;
    if (!scan_pixel(line, step, pixel)) continue;
    uint i = index_of(pixel);
    vec4 src = source_at(i);
    acc += drive_of(src) * P.warp_strength * P.omega;
    float phase = P.omega * line_coord(vec2(pixel)) + P.phase_off + acc;
    vec3 masks = stamped ? stamped_masks(pixel)
                         : vec3(line_profile(phase + chroma), line_profile(phase), line_profile(phase - chroma));
    float scan_pos = float(step) / float(max(len - 1u, 1u));
    out_pixels[i] = shade(src, masks, ink_of(palette_coord(src, masks, scan_pos, phase)));
  }
}

void main() {
  uint id = flat_id(64u);
  if (P.broadcast_mode == 1u)
    render_pixel_radial(id);
  else
    render_line(id);
}
