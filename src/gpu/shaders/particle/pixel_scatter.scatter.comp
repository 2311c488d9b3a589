#version 450
// Each source pixel added to the destination its offset rounds to; off the canvas it vanishes.
#extension GL_GOOGLE_include_directive : require
#include "pixel_scatter.glsl"

uint ps_hash(uint x, uint y, uint s) {
  uint h = x * 0x27d4eb2du + y * 0x9e3779b9u + s * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

float ps_hash01(uint x, uint y, uint s) { return float(ps_hash(x, y, s) & 0x00ffffffu) / 16777215.0; }

float lerp(float a, float b, float t) {
  precise float r = a + (b - a) * t;
  return r;
}

#include "mosh_noise.glsl"

void main() {
  uint x, y;
  if (!pixel_of(x, y)) return;
  precise float mag = params.amount * lerp(1.0 - params.spread, 1.0, ps_hash01(x, y, params.seed + 101u));
  precise vec2 dir;
  if (params.mode == 1u) {
    precise float angle = mosh_perlin2(float(x) * params.inv_scale, float(y) * params.inv_scale, params.seed) * 6.2831853;
    dir = vec2(cos(angle), sin(angle));
  } else if (params.mode == 2u) {
    precise float j = (ps_hash01(x, y, params.seed + 307u) - 0.5) * 0.6;
    precise float len = sqrt(j * j + 1.0);
    dir = vec2(j / len, 1.0 / len);
  } else if (params.mode == 3u) {
    dir = vec2(params.dir_x, params.dir_y);
  } else {
    precise float dx = float(x) - params.center_x, dy = float(y) - params.center_y;
    precise float len = sqrt(dx * dx + dy * dy);
    if (len > 1e-4) {
      dir = vec2(dx / len, dy / len);
    } else {
      precise float angle = ps_hash01(x, y, params.seed + 211u) * 6.2831853;
      dir = vec2(cos(angle), sin(angle));
    }
  }
  precise float ox = dir.x * mag * (1.0 - params.reassembly), oy = dir.y * mag * (1.0 - params.reassembly);
  precise float tx = float(x) + ox + 0.5, ty = float(y) + oy + 0.5;
  float fx = floor(tx), fy = floor(ty);
  if (!(fx >= 0.0 && fy >= 0.0 && fx < float(params.width) && fy < float(params.height))) return;
  uint at = (uint(fy) * params.width + uint(fx)) * 5u, px = src_pixels[y * params.width + x];
  for (uint c = 0u; c < 4u; ++c) atomicAdd(accum[at + c], (px >> (8u * c)) & 0xFFu);
  atomicAdd(accum[at + 4u], 1u);
}
