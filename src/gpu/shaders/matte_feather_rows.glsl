// The first row pass: the keep values of two neighbouring rows (the last row twice where the
// height is odd), boxed into the field. Each pixel's keep is made again for every tap that takes
// it, so the including shader picks the key (kColourKey): lavapipe runs both sides of a branch.
#include "matte_feather.glsl"

uint row_a, row_b;

float pixel_keep(uint i) {
  const vec4 c = unpack_rgba(in_pixels[i]);
  return clamp(kColourKey ? color_keep(key_chroma, c) : luma_keep(key_luma, c), 0.0, 1.0);
}

vec2 box_tap(uint x) { return vec2(pixel_keep(row_a + x), pixel_keep(row_b + x)); }
void box_emit(uint x, vec2 at, vec2 at_next) { box_store(x, at, at_next); }

void main() {
  key_begin();
  if (!box_begin()) return;
  row_a = 2u * box_pair * box_width;
  row_b = min(2u * box_pair + 1u, box_height - 1u) * box_width;
  box_run();
}
