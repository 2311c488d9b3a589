// Bilinear sample of `field_in` (declared by the including entry point): the point is clamped
// into the field, interpolated along x, then y, as the CPU twin does.
float sample_field(uint width, uint height, vec2 point) {
  vec2 q = clamp(point, vec2(0.0), vec2(float(width) - 1.0, float(height) - 1.0));
  vec2 base = floor(q);
  uint x0 = uint(base.x), y0 = uint(base.y);
  uint x1 = min(x0 + 1u, width - 1u), y1 = min(y0 + 1u, height - 1u);
  precise vec2 t = q - base;
  float a = field_in[y0 * width + x0], b = field_in[y0 * width + x1];
  float c = field_in[y1 * width + x0], d = field_in[y1 * width + x1];
  precise float top = a + (b - a) * t.x;
  precise float bot = c + (d - c) * t.x;
  precise float v = top + (bot - top) * t.y;
  return v;
}
