// Temporal data mosh: every block of the current frame finds where it came from in the previous
// frame (`search`), then every pixel is rebuilt from the previous frame moved along its block's
// vector (`reconstruct`). Blocks a seeded coin refreshes show the current frame.
#extension GL_GOOGLE_include_directive : require

layout(std430, set = 0, binding = 0) readonly buffer TemporalDataMoshParams {
  uint width;
  uint height;
  uint block_px;
  int search_px;
  float motion_scale;
  float residual;
  float trail;
  float refresh;
  uint seed;
  uint blocks_x;
  uint pad0;
  uint pad1;
} p;
layout(std430, set = 0, binding = 1) readonly buffer CurrentPixels { uint current_pixels[]; };
layout(std430, set = 0, binding = 2) readonly buffer PreviousPixels { uint previous_pixels[]; };
layout(std430, set = 0, binding = 3) buffer Vectors { ivec2 vectors[]; };
layout(std430, set = 0, binding = 4) buffer OutPixels { uint out_pixels[]; };

#include "pixel.glsl"

// The same blocks in both entries and in every frame of a seed.
bool refresh_block(uint bx, uint by) {
  if (p.refresh >= 1.0) return true;
  uint h = bx * 374761393u + by * 668265263u + p.seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h = h ^ (h >> 16);
  return float(h & 0xFFFFFFu) / 16777215.0 < p.refresh;
}

uint previous_word(ivec2 at) {
  at = clamp(at, ivec2(0), ivec2(int(p.width) - 1, int(p.height) - 1));
  return previous_pixels[uint(at.y) * p.width + uint(at.x)];
}
