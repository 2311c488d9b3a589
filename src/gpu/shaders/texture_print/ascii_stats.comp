#version 450
// ASCII, first pass: one invocation per character cell reduces its pixels to the alpha-weighted
// average colour (0..255) and that colour's Rec. 709 luminance (0..1).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) readonly buffer AsciiStatsParams {
  uint width;
  uint height;
  uint cell;
  uint cols;
  uint rows;
  uint pad0;
  uint pad1;
  uint pad2;
} P;
layout(std430, set = 0, binding = 1) readonly buffer InPixels { uint in_pixels[]; };
layout(std430, set = 0, binding = 2) buffer CellStats { vec4 stats[]; };

#include "pixel.glsl"

void main() {
  uint cx = gl_GlobalInvocationID.x, cy = gl_GlobalInvocationID.y;
  if (cx >= P.cols || cy >= P.rows) return;
  uint x0 = cx * P.cell, y0 = cy * P.cell;
  uint x1 = min(x0 + P.cell, P.width), y1 = min(y0 + P.cell, P.height);
  vec3 sum = vec3(0.0);
  float alpha = 0.0;
  for (uint y = y0; y < y1; ++y)
    for (uint x = x0; x < x1; ++x) {
      vec4 c = unpack_rgba(in_pixels[y * P.width + x]);
      float a = c.a / 255.0;
      sum += c.rgb * a;
      alpha += a;
    }
  vec4 o = vec4(0.0);
  if (alpha > 0.0) {
    vec3 avg = sum / alpha;
    o = vec4(clamp((0.2126 * avg.r + 0.7152 * avg.g + 0.0722 * avg.b) / 255.0, 0.0, 1.0), avg);
  }
  stats[cy * P.cols + cx] = o;
}
