#version 450
// The fast stamp of horizontal scan lines on the axis (1, 0): one invocation per image row.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;
#include "modulation.glsl"

void main() {
  uint row = flat_id(32u);
  if (row >= P.n_lines) return;
  float slot_step = float(max(P.width, P.height)) / max(P.pixels_per_line, 1.0);
  float ga = min(1.25, max(0.5, 0.35 * slot_step));
  float slot = round_away(float(row) / slot_step) * slot_step;
  if (abs(float(row) - slot) > ga) return;
  stamp_scan_line(row, slot_step);
}
