// Value noise on a sine hash, and four octaves of it: shared by the print kernels and the height
// material. Guarded, so a shader may take it through more than one of its includes.
#ifndef QV_VALUE_NOISE_GLSL
#define QV_VALUE_NOISE_GLSL
float eq_hash21(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453123); }

float eq_value_noise(vec2 p) {
  vec2 i = floor(p), f = p - i;
  vec2 s = f * f * (3.0 - 2.0 * f);
  float a = eq_hash21(i), b = eq_hash21(i + vec2(1.0, 0.0));
  float c = eq_hash21(i + vec2(0.0, 1.0)), d = eq_hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, s.x), mix(c, d, s.x), s.y);
}

float eq_fbm4(vec2 p) {
  float sum = 0.0, amp = 0.5;
  for (int i = 0; i < 4; ++i) {
    sum += amp * eq_value_noise(p);
    p *= 2.03;
    amp *= 0.5;
  }
  return sum;
}

#endif
