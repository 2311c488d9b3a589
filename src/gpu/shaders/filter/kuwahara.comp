#version 450
// The anisotropic Kuwahara sector filter: eight sectors of an ellipse stretched along the edge
// the structure tensor gives, weighted by their variance, then the optional oil-paint relief.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer AnisotropicParams {
  uint width;
  uint height;
  int radius_i;
  uint sector_count;
  float kernel_radius;
  float sharpness;
  float eccentricity;
  float oil_strength;
  float stroke_scale;
  float bristle_contrast;
  float impasto_depth;
  float specular_intensity;
  float ambient_light;
  float _pad0;
  float _pad1;
  float _pad2;
} p;
layout(std430, set = 0, binding = 1) readonly buffer Gxx { float gxx[]; };
layout(std430, set = 0, binding = 2) readonly buffer Gxy { float gxy[]; };
layout(std430, set = 0, binding = 3) readonly buffer Gyy { float gyy[]; };
layout(std430, set = 0, binding = 4) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 5) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

const int SECTOR_COUNT_MAX = 8;

int sector_of(float lx, float ly) {
  float ax = abs(lx), ay = abs(ly);
  if (lx >= 0.0 && ly >= 0.0) return ay < ax ? 4 : 5;
  if (lx < 0.0 && ly >= 0.0) return ay > ax ? 6 : 7;
  if (lx < 0.0 && ly < 0.0) return ay < ax ? 0 : 1;
  return ay > ax ? 2 : 3;
}

float luma(vec3 v) { return 0.2126 * v.r + 0.7152 * v.g + 0.0722 * v.b; }

vec3 oil_paint(float x, float y, float c, float s, float anisotropy, vec3 rgb, vec3 src) {
  float oil = clamp(p.oil_strength, 0.0, 1.0);
  if (oil <= 0.0001) return rgb;
  float along = x * c + y * s, across = -x * s + y * c;
  float scale = max(p.stroke_scale, 1.0), strand = max(0.38 * scale, 0.75);
  float long_wave = sin(along / (2.8 * scale) + sin(across / (3.7 * scale)) * 0.65);
  float phase = across / strand * 6.2831853 + long_wave * 1.35 + sin(along / (8.0 * scale)) * 0.45;
  float fine = sin(phase), micro = sin(phase * 2.31 + along / (0.82 * scale));
  float breakup = sin(along / (1.55 * scale) + fine * 0.9 + sin(across / (2.2 * scale)) * 0.4);
  float amplitude = 0.66 + 0.34 * abs(breakup);
  float height = clamp(clamp(0.58 * fine + 0.25 * micro + 0.17 * breakup, -1.0, 1.0) * amplitude, -1.0, 1.0);
  float ridge = clamp(0.5 * height + 0.5, 0.0, 1.0);
  float strength = oil * (0.35 + 0.65 * anisotropy);
  float preserve = clamp((0.12 + 0.22 * oil + 0.18 * ridge) * strength, 0.0, 0.5);
  float lr = luma(rgb), ls = luma(src);
  vec3 colour = lr + (rgb - lr) + ((src - ls) - (rgb - lr)) * preserve;
  float bristle = clamp(p.bristle_contrast, 0.0, 2.0) * strength;
  float gain = 1.0 + height * bristle * 0.32;
  float lighting1 = clamp(1.0 + height * bristle * 0.16, 0.72, 1.28);
  float lc = luma(colour);
  colour = (lc + (colour - lc) * gain) * lighting1;
  vec2 light = vec2(-0.55, -0.83);
  float slope_along = 0.35 * cos(along / (1.55 * scale) + fine * 0.9), slope_across = cos(phase);
  float lit = clamp(slope_along * dot(vec2(c, s), light) + slope_across * dot(vec2(-s, c), light), -1.0, 1.0);
  float relief = clamp(p.impasto_depth, 0.0, 1.0) * strength;
  float valley = (1.0 - clamp(p.ambient_light, 0.0, 1.0)) * relief * (1.0 - ridge) * 0.32;
  float diffuse = lit * relief * 0.3;
  float spec = clamp(0.58 * ridge + 0.42 * max(lit, 0.0), 0.0, 1.0), spec2 = spec * spec;
  float specular = spec2 * spec2 * spec * clamp(p.specular_intensity, 0.0, 1.0) * strength * (0.16 + 1.2 * relief);
  float lighting = clamp(1.0 + diffuse - valley + specular, 0.62, 1.42);
  return colour * lighting;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint i = y * p.width + x;
  float a = gxx[i], b = gxy[i], c = gyy[i];
  precise float trace = a + c;
  precise float disc = sqrt(max((a - c) * (a - c) + 4.0 * b * b, 0.0));
  precise float l1 = (trace + disc) / 2.0, l2 = (trace - disc) / 2.0;
  float anisotropy = l1 + l2 > 1e-6 ? clamp((l1 - l2) / (l1 + l2), 0.0, 1.0) : 0.0;
  // The major axis along the edge: the gradient's angle turned by a right angle.
  float theta = disc >= 1e-6 ? 0.5 * atan(-2.0 * b, c - a) : 0.0;
  float cs = cos(theta), sn = sin(theta);
  float stretch = clamp(p.eccentricity * anisotropy, 0.0, 0.95);
  float major = p.kernel_radius * (1.0 + stretch), minor = max(p.kernel_radius * (1.0 - stretch), 0.05);
  vec3 sums[SECTOR_COUNT_MAX], squares[SECTOR_COUNT_MAX];
  float weights[SECTOR_COUNT_MAX];
  for (int k = 0; k < SECTOR_COUNT_MAX; ++k) {
    sums[k] = vec3(0.0);
    squares[k] = vec3(0.0);
    weights[k] = 0.0;
  }
  int r = p.radius_i, w = int(p.width), h = int(p.height);
  for (int dy = -r; dy <= r; ++dy) {
    int sy = int(y) + dy;
    if (sy < 0 || sy >= h) continue;
    for (int dx = -r; dx <= r; ++dx) {
      int sx = int(x) + dx;
      if (sx < 0 || sx >= w) continue;
      precise float lx = (float(dx) * cs + float(dy) * sn) / major;
      precise float ly = (-float(dx) * sn + float(dy) * cs) / minor;
      precise float r2 = lx * lx + ly * ly;
      if (r2 > 1.0) continue;
      precise float wt = 0.5 * (1.0 + max(1.0 - sqrt(r2), 0.0));
      vec3 t = unpack_rgba(in_pixels[uint(sy) * p.width + uint(sx)]).rgb;
      int k = sector_of(lx, ly);
      sums[k] += t * wt;
      squares[k] += t * t * wt;
      weights[k] += wt;
    }
  }
  float bases[SECTOR_COUNT_MAX];
  vec3 means[SECTOR_COUNT_MAX];
  float min_base = 3.402823e38;
  for (int k = 0; k < SECTOR_COUNT_MAX; ++k) {
    if (!(weights[k] > 0.0)) continue;
    means[k] = sums[k] / weights[k];
    vec3 v = max(squares[k] / weights[k] - means[k] * means[k], vec3(0.0));
    bases[k] = 1.0 + v.r + v.g + v.b;
    min_base = min(min_base, bases[k]);
  }
  vec4 src = unpack_rgba(in_pixels[i]);
  vec3 acc = vec3(0.0);
  float total = 0.0;
  for (int k = 0; k < SECTOR_COUNT_MAX; ++k) {
    if (!(weights[k] > 0.0)) continue;
    float alpha = pow(min_base / bases[k], p.sharpness);
    acc += alpha * means[k];
    total += alpha;
  }
  vec3 rgb = total > 0.0 ? acc / total : src.rgb;
  rgb = oil_paint(float(x), float(y), cs, sn, anisotropy, rgb, src.rgb);
  out_pixels[i] = pack_rgba(vec4(rgb, src.a));
}
