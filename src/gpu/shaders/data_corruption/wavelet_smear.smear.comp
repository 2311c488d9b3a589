#version 450
// The smear gather: each coefficient reads one coefficient of its own subband, offset along the
// direction (or the seeded jitter) by the owner level's magnitude and clamped into the band.
#extension GL_GOOGLE_include_directive : require
#include "wavelet_smear.glsl"

uint ws_hash(uint a, uint seed) {
  uint h = a * 0x27d4eb2du + seed * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

float band_axis(float c) { return abs(c) < 1e-4 ? 1.0 : c; }

// Held to +-2^24 before rounding, as the CPU lane: beyond that every offset clamps to the band edge.
int offset_of(float v) {
  precise float lifted = v + 0.5;
  return int(clamp(floor(lifted), -16777216.0, 16777216.0));
}

void main() {
  uint x, y;
  if (!plane_cell(x, y)) return;
  uint rw[3], rh[3];
  rw[0] = G.width;
  rh[0] = G.height;
  for (uint l = 1u; l < 3u; ++l) {
    rw[l] = max(1u, (rw[l - 1u] + 1u) / 2u);
    rh[l] = max(1u, (rh[l - 1u] + 1u) / 2u);
  }
  uint owner = 0u;
  for (uint l = 0u; l < G.levels; ++l)
    if (x < rw[l] && y < rh[l]) owner = l;
  uint aw = rw[owner], ah = rh[owner];
  uint lw = (aw + 1u) / 2u, lh = (ah + 1u) / 2u;
  bool hi_x = x >= lw, hi_y = y >= lh;
  uint band = (hi_x ? 1u : 0u) + (hi_y ? 2u : 0u);
  if (band == 0u && !(G.include_approx != 0u && owner == G.levels - 1u)) {
    write_out(x, y, read_in(x, y));
    return;
  }
  precise float mag = G.smear_px;
  for (uint l = 0u; l < owner; ++l) mag *= G.level_falloff;
  precise float bx = G.dir_x, by = G.dir_y;
  if (G.smear_mode == 1u) {
    uint key = ws_hash((y * 0x9e3779b1u) ^ (x * 0x85ebca6bu) ^ (band * 0x10000001u) ^ (owner * 0x01000001u), G.seed);
    bx += float(key & 0xFFFFu) / 65535.0 * 2.0 - 1.0;
    by += float((key >> 16) & 0xFFFFu) / 65535.0 * 2.0 - 1.0;
  } else if (band == 1u) {
    bx = band_axis(G.dir_x);
    by = 0.0;
  } else if (band == 2u) {
    bx = 0.0;
    by = band_axis(G.dir_y);
  }
  precise float mx = bx * mag, my = by * mag;
  int ox = offset_of(mx), oy = offset_of(my);
  int x0 = hi_x ? int(lw) : 0, x1 = hi_x ? int(aw) : int(lw);
  int y0 = hi_y ? int(lh) : 0, y1 = hi_y ? int(ah) : int(lh);
  int sx = clamp(int(x) - x0 - ox, 0, x1 - x0 - 1) + x0;
  int sy = clamp(int(y) - y0 - oy, 0, y1 - y0 - 1) + y0;
  write_out(x, y, read_in(uint(sx), uint(sy)));
}
