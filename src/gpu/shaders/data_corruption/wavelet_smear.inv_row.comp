#version 450
// Inverse lift of every row prefix of the level's active region; other cells are copied.
#extension GL_GOOGLE_include_directive : require
#include "wavelet_smear.glsl"

#define AT(k) read_in((k), y)

void main() {
  uint x, y;
  if (!plane_cell(x, y)) return;
  int lifted = read_in(x, y);
  if (x < PP.active_w && y < PP.active_h && PP.active_w >= 2u) INVERSE_LIFT(x, PP.active_w, AT)
  write_out(x, y, lifted);
}
