#version 450
// Colours stamped linear carriers: one invocation per (step, scan line), no running phase.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "modulation.glsl"

void main() {
  uint step = gl_GlobalInvocationID.x, line = gl_GlobalInvocationID.y;
  uint len = major_length();
  if (step >= len || line >= P.n_lines) return;
  ivec2 pixel;
  if (!scan_pixel(line, step, pixel)) return;
  uint i = index_of(pixel);
  vec4 src = source_at(i);
  vec3 masks = stamped_masks(pixel);
  float scan_pos = float(step) / float(max(len - 1u, 1u));
  out_pixels[i] = shade(src, masks, ink_of(palette_coord(src, masks, scan_pos, 0.0)));
}
