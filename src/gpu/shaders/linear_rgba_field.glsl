// Bilinear sampling of `field_in` (declared by the including entry point) at a point already
// clamped into the field; mixes written out so the CPU twin can follow them exactly.
vec4 lerp4(vec4 a, vec4 b, float t) {
  precise vec4 r = a * (1.0 - t) + b * t;
  return r;
}

vec4 bilinear(uint width, uint height, vec2 point) {
  vec2 base = floor(point);
  uint x0 = uint(base.x), y0 = uint(base.y);
  uint x1 = min(x0 + 1u, width - 1u), y1 = min(y0 + 1u, height - 1u);
  precise vec2 f = point - base;
  vec4 top = lerp4(field_in[y0 * width + x0], field_in[y0 * width + x1], f.x);
  vec4 bot = lerp4(field_in[y1 * width + x0], field_in[y1 * width + x1], f.x);
  return lerp4(top, bot, f.y);
}
