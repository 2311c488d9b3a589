// The feather's last column pass: its sums, clamped, scale the alpha of the pixels of two
// neighbouring columns by the key's strength, colour kept; the padding column and row are not
// written. The including shader defines emit_keyed (what becomes of the pixel `word` at index `i`
// given its keyed colour) and column_begin (its blocks read before any invocation leaves).
#include "matte_feather.glsl"

layout(std430, set = 0, binding = 4) writeonly buffer OutPixels { uint out_pixels[]; };

void emit_keyed(uint i, uint word, vec4 keyed);
void column_begin();

void key_pixel(uint x, uint y, float keep) {
  if (x >= box_width || y >= box_height) return;
  const uint i = y * box_width + x;
  const uint word = in_pixels[i];
  const vec4 c = unpack_rgba(word);
  emit_keyed(i, word, vec4(c.rgb, key_alpha(c.a, key_strength, clamp(keep, 0.0, 1.0))));
}

vec2 box_tap(uint y) { return field_pair(y); }

void box_emit(uint y, vec2 at, vec2 at_next) {
  const uint x = 2u * box_pair;
  key_pixel(x, y, at.x);
  key_pixel(x + 1u, y, at.y);
  key_pixel(x, y + 1u, at_next.x);
  key_pixel(x + 1u, y + 1u, at_next.y);
}

void main() {
  key_begin();
  column_begin();
  if (box_begin()) box_run();
}
