// The enhanced toon passes' shared layout and helpers: colours 0..1, sRGB by the IEC 61966-2-1
// transfer functions, linear luminance with 0.2126, 0.7152, 0.0722.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer EnhancedToonParams {
  uint width;
  uint height;
  uint levels;
  uint aa_samples;
  float edge_threshold;
  float edge_strength;
  float mix_value;
  float coherence;
} p;
layout(std430, set = 0, binding = 1) readonly buffer SourcePixels { uint source_pixels[]; };
layout(std430, set = 0, binding = 2) buffer EdgeField { float edge_field[]; };
layout(std430, set = 0, binding = 3) buffer MediaPixels { vec4 media_pixels[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

float srgb_to_linear(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
float linear_to_srgb(float v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055; }

vec4 source_linear(int x, int y) {
  x = clamp(x, 0, int(p.width) - 1);
  y = clamp(y, 0, int(p.height) - 1);
  uint w = source_pixels[uint(y) * p.width + uint(x)];
  vec4 c = vec4(float(w & 0xFFu), float((w >> 8) & 0xFFu), float((w >> 16) & 0xFFu), float(w >> 24)) / 255.0;
  return vec4(srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), c.a);
}

float linear_luma(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The 1 2 1 / 2 4 2 / 1 2 1 mean of luminance times alpha around (x, y).
float toon_luma(int x, int y) {
  float sum = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      vec4 c = source_linear(x + i, y + j);
      float w = float((2 - abs(i)) * (2 - abs(j)));
      sum += w * linear_luma(c.rgb) * c.a;
    }
  return sum / 16.0;
}

vec2 toon_gradient(int x, int y) {
  float tl = toon_luma(x - 1, y - 1), tc = toon_luma(x, y - 1), tr = toon_luma(x + 1, y - 1);
  float ml = toon_luma(x - 1, y), mr = toon_luma(x + 1, y);
  float bl = toon_luma(x - 1, y + 1), bc = toon_luma(x, y + 1), br = toon_luma(x + 1, y + 1);
  return vec2(-tl + tr - 2.0 * ml + 2.0 * mr - bl + br, -tl - 2.0 * tc - tr + bl + 2.0 * bc + br);
}
