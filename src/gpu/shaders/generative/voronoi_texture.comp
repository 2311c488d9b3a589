#version 450
// Each pixel takes the colour of its nearest feature point's cell.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer VoronoiTexParams {
  uint width;
  uint height;
  uint seed;
  uint palette_mode;
  float cell_size;
  float jitter;
  float saturation;
  float lightness_floor;
  float phase;
  float phase_pad0;
  float phase_pad1;
  float phase_pad2;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  float cell = max(P.cell_size, 1.0), jitter = clamp(P.jitter, 0.0, 1.0);
  vec2 p = vec2(float(x), float(y));
  int cx = int(floor(p.x / cell)), cy = int(floor(p.y / cell));
  float best = 3.4e38;
  ivec2 won = ivec2(cx, cy);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      vec2 d = p - tex_feature_point(cx + i, cy + j, P.seed, P.phase, jitter, cell);
      if (dot(d, d) < best) {
        best = dot(d, d);
        won = ivec2(cx + i, cy + j);
      }
    }
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      if (max(abs(i), abs(j)) != 2 || tex_site_box_distance2(p, cx + i, cy + j, jitter, cell) >= best) continue;
      vec2 d = p - tex_feature_point(cx + i, cy + j, P.seed, P.phase, jitter, cell);
      if (dot(d, d) < best) {
        best = dot(d, d);
        won = ivec2(cx + i, cy + j);
      }
    }
  float lo = clamp(P.lightness_floor, 0.0, 0.95);
  vec3 c = vec3(tex_hash01(won.x, won.y, P.seed ^ 0xA341316Cu), tex_hash01(won.x, won.y, P.seed ^ 0xC8013EA4u),
                tex_hash01(won.x, won.y, P.seed ^ 0xAD90777Du));
  c = lo + c * (1.0 - lo);
  if (P.palette_mode == 1u) {
    c = vec3(c.r);
  } else {
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = l + (c - l) * clamp(P.saturation, 0.0, 1.0);
  }
  out_pixels[y * P.width + x] = tex_pack(c);
}
