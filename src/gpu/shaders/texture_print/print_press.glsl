// Shared fragments of the print kernels: value noise, paper fibre and the press model (plate
// curve, CMYK separation, coverage, registration drift, overprint). Colours are 0..1.

#include "value_noise.glsl"

float eq_paper_fiber(vec2 uv, uint octaves) {
  float detail = octaves > 2u ? eq_fbm4(uv * 72.0) : 0.0;
  return 0.35 * eq_value_noise(uv * 18.0) + 0.24 * eq_value_noise(vec2(uv.x * 180.0, uv.y * 12.0)) +
         0.24 * eq_value_noise(vec2(uv.x * 14.0, uv.y * 150.0)) + 0.17 * detail;
}

float eq_press_curve(float c, float curve) {
  float g = 1.18 + (0.76 - 1.18) * clamp(curve, 0.0, 1.0);
  return clamp(pow(clamp(c, 0.0, 1.0), g), 0.0, 1.0);
}

vec4 eq_press_cmyk(vec3 rgb, float bg, float limit) {
  vec3 raw = 1.0 - clamp(rgb, 0.0, 1.0);
  float key = min(raw.r, min(raw.g, raw.b)) * clamp(bg, 0.0, 1.0);
  vec4 cmyk = vec4(max(raw - key, vec3(0.0)), key);
  float sum = cmyk.x + cmyk.y + cmyk.z + cmyk.w;
  float l = 1.0 + 3.0 * clamp(limit, 0.0, 1.0);
  if (sum > l && sum > 0.000001) cmyk *= l / sum;
  return clamp(cmyk, 0.0, 1.0);
}

float eq_press_coverage(float c, float curve, float trapping, float absorption, float tooth) {
  float v = eq_press_curve(c, curve);
  v = clamp(v + trapping * v * (1.0 - v) * 0.32, 0.0, 1.0);
  float a = clamp(absorption, 0.0, 1.0);
  return clamp(v + a * sqrt(v) * (1.0 - v) * 0.24 + (0.58 - tooth) * a * (0.12 + 0.34 * v), 0.0, 1.0);
}

vec2 eq_press_registration(vec2 pixel, float plate, float amount, uint seed) {
  float phase = float(seed) * 0.017 + plate * 1.6180339;
  return vec2(sin(pixel.y * 0.0107 + phase) + 0.45 * sin(pixel.x * 0.0031 + 1.7 * phase),
              cos(pixel.x * 0.0091 + 1.3 * phase) + 0.45 * cos(pixel.y * 0.0027 + phase)) *
         max(amount, 0.0) * 0.5;
}

vec3 eq_press_overprint(vec3 paper, vec3 ink, float coverage, float overprint) {
  float density = 0.72 + 0.4 * clamp(overprint, 0.0, 1.0);
  vec3 transmission = 1.0 + (clamp(ink, 0.0, 1.0) - 1.0) * clamp(coverage * density, 0.0, 1.0);
  return clamp(paper * transmission, 0.0, 1.0);
}
