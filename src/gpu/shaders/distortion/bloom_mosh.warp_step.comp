#version 450
// One warp step: the previous image sampled along the field (at the block's centre for block
// mosh), blended with the pixel in place, pulled toward the mean luma and bevel-shaded.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "bloom_mosh.glsl"

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= p.width || y >= p.height) return;
  uint at = y * p.width + x, cell = at;
  bool blocks = p.block_size > 1.0;
  precise float lx = 0.0, ly = 0.0;
  if (blocks) {
    precise float bx = floor(float(x) / p.block_size) * p.block_size;
    precise float by = floor(float(y) / p.block_size) * p.block_size;
    precise float cxf = bx + p.block_size * 0.5, cyf = by + p.block_size * 0.5;
    uint cx = uint(clamp(cxf, 0.0, float(p.width - 1u))), cy = uint(clamp(cyf, 0.0, float(p.height - 1u)));
    cell = cy * p.width + cx;
    lx = (float(x) - bx) / p.block_size;
    ly = (float(y) - by) / p.block_size;
  }
  precise float sx = clamp(float(x) + field[cell * 2u] * p.amount, 0.0, float(p.width - 1u));
  precise float sy = clamp(float(y) + field[cell * 2u + 1u] * p.amount, 0.0, float(p.height - 1u));
  vec4 warped = bilinear(sx, sy);
  vec4 here = unpack_rgba(in_pixels[at]);
  precise vec4 o = warped * p.trail + here * (1.0 - p.trail);
  if (p.bloom_decay > 0.0) {
    precise float mean = luma_sum[0] / max(1.0, float(p.width * p.height));
    for (int c = 0; c < 3; ++c) o[c] += (mean - o[c]) * p.bloom_decay;
  }
  if (blocks && p.bevel > 0.0) {
    precise float shade = p.bevel * 90.0 * ((0.5 - lx) + (0.5 - ly));
    for (int c = 0; c < 3; ++c) o[c] = clamp(o[c] + shade, 0.0, 255.0);
  }
  write_pixels[at] = pack_rgba(o);
}
