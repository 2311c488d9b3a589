#version 450
// One P-frame step: the I-frame coin of the pixel's block, else the previous image sampled back
// along the block's vector and blended with the pixel in place.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "data_mosh.glsl"

float dm_block_rand(uint bx, uint by, uint salt) {
  uint h = bx * 374761393u + by * 668265263u + salt * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xFFFFFFu) / 16777215.0;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint bx = min(uint(float(x) / p.block_size), p.cells_x - 1u);
  uint by = min(uint(float(y) / p.block_size), p.cells_y - 1u);
  uint at = y * p.width + x;
  uint salt = p.seed * 2654435761u + p.step_index * 40503u;
  if (dm_block_rand(bx, by, salt) < p.iframe_rate) {
    write_pixels[at] = src_pixels[at];
    return;
  }
  uint cell = (by * p.cells_x + bx) * 2u;
  precise float sx = clamp(float(x) - field[cell] * p.amount, 0.0, float(p.width - 1u));
  precise float sy = clamp(float(y) - field[cell + 1u] * p.amount, 0.0, float(p.height - 1u));
  vec4 moved = bilinear(sx, sy);
  vec4 here = unpack_rgba(in_pixels[at]);
  precise vec4 out_value = moved * (1.0 - p.trail) + here * p.trail;
  write_pixels[at] = pack_rgba(out_value);
}
