#version 450
// The first row pass: the keep values of two neighbouring rows (the last row twice where the
// height is odd), boxed into the field.
#include "matte_feather.glsl"

uint row_a, row_b;

vec2 box_tap(uint x) { return vec2(pixel_keep(row_a + x), pixel_keep(row_b + x)); }
void box_emit(uint x, vec2 at, vec2 at_next) { box_store(x, at, at_next); }

void main() {
  key_begin();
  if (!box_begin()) return;
  row_a = 2u * box_pair * box_width;
  row_b = min(2u * box_pair + 1u, box_height - 1u) * box_width;
  box_run();
}
