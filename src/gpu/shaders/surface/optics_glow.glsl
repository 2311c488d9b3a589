// The optics glow kernels' block, bindings and colour helpers, shared by their entries: the
// layer in, up to two linear RGBA fields in, one output (a field or the packed layer).
layout(std140, set = 0, binding = 0) readonly buffer GlowParams {
  uint width;
  uint height;
  uint mode_id;        // composite: 0 diffusion, 1 halation, 2 bloom, 3 anamorphic flare, 4 core/tail
  uint quality_model;  // bright pass: 0 smoothstep knee, 1 highlight excess
  float threshold;
  float falloff;
  float intensity;  // the composite's strength; field b's weight in the accumulation
  float veil_w;     // the veil's share; field a's weight in the accumulation
  float tint_r;
  float tint_g;
  float tint_b;
  float softness;
} p;
layout(std430, set = 0, binding = 1) readonly buffer LayerPixels { uint layer[]; };
layout(std430, set = 0, binding = 2) readonly buffer FieldA { vec4 field_a[]; };
layout(std430, set = 0, binding = 3) readonly buffer FieldB { vec4 field_b[]; };

float decode_unclamped(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
float srgb_decode(float v) { return decode_unclamped(clamp(v, 0.0, 1.0)); }
float srgb_encode(float v) {
  float x = clamp(v, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

vec3 decoded_at(uint i) {
  uint px = layer[i];
  return vec3(decode_unclamped(float(px & 0xFFu) / 255.0), decode_unclamped(float((px >> 8) & 0xFFu) / 255.0),
              decode_unclamped(float((px >> 16) & 0xFFu) / 255.0));
}
float alpha_at(uint i) { return float(layer[i] >> 24) / 255.0; }

float luminance(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
float linear_threshold() { return srgb_decode(p.threshold); }

float soft_knee(float x, float threshold, float knee) {
  float k = max(knee, 0.000001);
  float e = x - threshold;
  float c = max(e + k, 0.0);
  return max(e, c * c / (4.0 * k));
}

vec3 highlight_excess(vec3 c, float threshold, float knee) {
  float l = luminance(c);
  float e = soft_knee(l, threshold, knee);
  if (l <= 0.000001 || e <= 0.0) return vec3(0.0);
  return c * (e / l);
}

float screen(float base, float light) { return 1.0 - (1.0 - base) * (1.0 - light); }
vec3 tint_decoded() { return vec3(srgb_decode(p.tint_r), srgb_decode(p.tint_g), srgb_decode(p.tint_b)); }

uint pack_encoded(vec3 c, uint source) {
  uvec3 b = uvec3(clamp(floor(c * 255.0 + 0.5), 0.0, 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (source & 0xFF000000u);
}
