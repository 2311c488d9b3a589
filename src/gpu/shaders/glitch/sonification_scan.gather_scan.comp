#version 450
// Each frame pixel inside its row's run samples the picture bilinearly into the compact stream.
#include "sonification_scan.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= sp.dimensions.z || y >= sp.dimensions.w) return;
  uvec4 run = rows[y];
  if (x < run.x || x >= run.y) return;
  out_words[run.z + x - run.x] = pack_rounded(picture_at_frame(x, y));
}
