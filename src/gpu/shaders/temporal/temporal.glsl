// What the temporal kernels share with their CPU twins: the BT.709 weighted difference of two
// pixels and the edge of the motion masks.
float diff_amount(vec4 a, vec4 b) {
  vec3 d = abs(a.rgb - b.rgb) / 255.0;
  return d.r * 0.2126 + d.g * 0.7152 + d.b * 0.0722;
}

float edge(float e0, float e1, float x) {
  if (e0 >= e1) return x >= e1 ? 1.0 : 0.0;
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float fract_turn(float v) { return v - floor(v); }
