/*
 * Smears each pixel along a direction: the row loop walks up to 256 steps out from the pixel, adds
 * the taps that land inside the picture with a changing weight, and divides by the total weight.
 * The centre is read as a whole texel and the taps bilinearly, then the average is packed back
 * into a word. Taps reach rows outside y0..y1, so `in` must stay unchanged while rows are written.
 */
#include "gpu/distortion/directional_stretch_cpu.hpp"

#include <algorithm>
#include <cmath>

namespace qv::gpu {

namespace {

struct StretchTexel {
  float c[4] = {0, 0, 0, 0};
};

// Coordinates past an edge read the edge texel. Both sides must be at least 1, or the clamp bounds
// cross.
StretchTexel stretch_fetch(const DirGatherParams& p, const uint32_t* in, int x, int y) {
  x = std::clamp(x, 0, int(p.width) - 1);
  y = std::clamp(y, 0, int(p.height) - 1);
  const uint32_t w = in[uint32_t(y) * p.width + uint32_t(x)];
  return {{float(w & 0xFF), float((w >> 8) & 0xFF), float((w >> 16) & 0xFF), float(w >> 24)}};
}

// The shader's bilinear: from the floor corner, its +1 neighbours clamped, mix as x + (y - x) t.
StretchTexel stretch_bilinear(const DirGatherParams& p, const uint32_t* in, float sx, float sy) {
  const float fx = std::floor(sx), fy = std::floor(sy);
  const int x0 = int(fx), y0 = int(fy);
  const float tx = sx - fx, ty = sy - fy;
  const StretchTexel a = stretch_fetch(p, in, x0, y0), b = stretch_fetch(p, in, x0 + 1, y0),
                     c = stretch_fetch(p, in, x0, y0 + 1), d = stretch_fetch(p, in, x0 + 1, y0 + 1);
  StretchTexel o;
  for (int k = 0; k < 4; ++k) {
    const float top = a.c[k] + (b.c[k] - a.c[k]) * tx;
    const float bottom = c.c[k] + (d.c[k] - c.c[k]) * tx;
    o.c[k] = top + (bottom - top) * ty;
  }
  return o;
}

bool stretch_inside(const DirGatherParams& p, float sx, float sy) {
  return sx >= 0.0f && sy >= 0.0f && sx <= float(p.width - 1) && sy <= float(p.height - 1);
}

float stretch_smoothstep(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Adding 0.5 before the truncating cast rounds to nearest, and the clamp keeps a channel within
// its own 8 bits: 99.6 packs as 100, 254.8 as 255.
uint32_t stretch_pack(const float* c) {
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w |= uint32_t(std::clamp(c[k] + 0.5f, 0.0f, 255.0f)) << (8 * k);
  return w;
}

}  // namespace

void directional_stretch_cpu_rows(const DirGatherParams& p, const uint32_t* in, uint32_t* out, uint32_t y0,
                                  uint32_t y1) {
  // At least one step keeps the division for step_px away from zero.
  const uint32_t n = std::clamp(p.samples, 1u, 256u);
  const uint32_t dir_mode = uint32_t(p.p3);
  const float step_px = p.length_px / float(n);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const float px = float(x), py = float(y);
      float dx = p.dir_x, dy = p.dir_y;
      // Mode 3 takes the direction from a centre given as fractions of the picture size. The pixel
      // on the centre has no direction and falls back to +x.
      if (dir_mode == 3) {
        const float ox = px - p.p5 * float(p.width), oy = py - p.p6 * float(p.height);
        const float len = std::sqrt(ox * ox + oy * oy);
        if (len > 0.000001f) {
          dx = ox / len;
          dy = oy / len;
        } else {
          dx = 1;
          dy = 0;
        }
      }
      const float reach = 0.16f * p.p4 * p.length_px;
      const float split_x = dx * reach, split_y = dy * reach;
      StretchTexel sum = stretch_fetch(p, in, int(x), int(y));
      float total = 1.0f, decay = 1.0f;
      for (uint32_t i = 1; i <= n; ++i) {
        // The decay is applied before the first tap, so with p0 at 0.9 the taps weigh 0.9, 0.81,
        // 0.729 and so on against the centre's 1.
        decay = decay * p.p0;
        for (int side = 0; side < 2; ++side) {
          // Side 0 steps against the direction and side 1 along it. Mode 1 keeps side 1 alone,
          // mode 2 keeps both, and the other modes keep side 0 alone, which in mode 3 means
          // towards the centre.
          if (side == 0 ? dir_mode == 1 : dir_mode != 1 && dir_mode != 2) continue;
          const float d = (side == 0 ? -1.0f : 1.0f) * step_px * float(i);
          const float sx = px + dx * d, sy = py + dy * d;
          // A tap outside adds neither colour nor weight, so the average does not darken near the
          // border.
          if (!stretch_inside(p, sx, sy)) continue;
          StretchTexel tap = stretch_bilinear(p, in, sx, sy);
          if (p.p4 > 0.0001f) {
            // Red and blue are read again at opposite offsets; a channel whose offset falls
            // outside keeps the value of the unshifted tap.
            if (stretch_inside(p, sx + split_x, sy + split_y))
              tap.c[0] = stretch_bilinear(p, in, sx + split_x, sy + split_y).c[0];
            if (stretch_inside(p, sx - split_x, sy - split_y))
              tap.c[2] = stretch_bilinear(p, in, sx - split_x, sy - split_y).c[2];
          }
          float gate = tap.c[3] / 255.0f;
          if (p.p1 > 0.0001f) {
            const float l = (0.2126f * tap.c[0] + 0.7152f * tap.c[1] + 0.0722f * tap.c[2]) / 255.0f;
            gate = gate * stretch_smoothstep(p.p1 - p.p2, p.p1 + p.p2, l);
          }
          const float w = decay * gate;
          for (int k = 0; k < 4; ++k) sum.c[k] = sum.c[k] + tap.c[k] * w;
          total += w;
        }
      }
      float o[4];
      for (int k = 0; k < 4; ++k) o[k] = sum.c[k] / total;
      out[y * p.width + x] = stretch_pack(o);
    }
}

}  // namespace qv::gpu
