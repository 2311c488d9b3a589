#version 450
// Cellular distances (F1, F2 - F1 or F2) to jittered feature points, as grey.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer WorleyTexParams {
  uint width;
  uint height;
  uint seed;
  uint mode;
  float cell_size;
  float jitter;
  float phase;
  float pad1;
} P;
layout(std430, set = 0, binding = 1) buffer OutPixels { uint out_pixels[]; };

#include "texture_pattern.glsl"

void visit(vec2 p, int cx, int cy, float jitter, float cell, inout float f1, inout float f2) {
  vec2 d = p - tex_feature_point(cx, cy, P.seed, P.phase, jitter, cell);
  float d2 = dot(d, d);
  if (d2 < f1) {
    f2 = f1;
    f1 = d2;
  } else if (d2 < f2) {
    f2 = d2;
  }
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= P.width || y >= P.height) return;
  float cell = max(P.cell_size, 1.0), jitter = clamp(P.jitter, 0.0, 1.0);
  vec2 p = vec2(float(x), float(y));
  int cx = int(floor(p.x / cell)), cy = int(floor(p.y / cell));
  float f1 = 3.4e38, f2 = 3.4e38;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) visit(p, cx + i, cy + j, jitter, cell, f1, f2);
  // The outer ring only where a point there could beat the bound the mode reads.
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      if (max(abs(i), abs(j)) != 2) continue;
      float bound = P.mode == 0u ? f1 : f2;
      if (tex_site_box_distance2(p, cx + i, cy + j, jitter, cell) < bound) visit(p, cx + i, cy + j, jitter, cell, f1, f2);
    }
  float d1 = sqrt(f1) / cell, d2 = sqrt(f2) / cell;
  float v = P.mode == 0u ? clamp(d1, 0.0, 1.0) : P.mode == 1u ? clamp(d2 - d1, 0.0, 1.0) : clamp(d2 * 0.5, 0.0, 1.0);
  out_pixels[y * P.width + x] = tex_pack(vec3(v));
}
