// Value noise and the paper and pigment helpers of the painterly washes.
float eq_hash21(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453123); }

float eq_value_noise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  float a = eq_hash21(i), b = eq_hash21(i + vec2(1.0, 0.0));
  float c = eq_hash21(i + vec2(0.0, 1.0)), d = eq_hash21(i + vec2(1.0, 1.0));
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float eq_fbm4(vec2 p) {
  float sum = 0.0, amplitude = 0.5, frequency = 1.0;
  for (int o = 0; o < 4; ++o) {
    sum += eq_value_noise(p * frequency) * amplitude;
    frequency *= 2.03;
    amplitude *= 0.5;
  }
  return sum;
}

// Fibres across and along the sheet; above two octaves the fine detail joins them.
float eq_paper_fiber(vec2 uv, uint octaves) {
  return 0.35 * eq_value_noise(uv * 18.0) + 0.24 * eq_value_noise(vec2(uv.x * 180.0, uv.y * 12.0)) +
         0.24 * eq_value_noise(vec2(uv.x * 14.0, uv.y * 150.0)) + 0.17 * (octaves > 2u ? eq_fbm4(uv * 72.0) : 0.0);
}

float eq_pigment_granulation(float pigment, float paper, float strength) {
  return clamp(pigment + (paper - 0.5) * strength * pigment * (1.0 - pigment), 0.0, 1.0);
}
