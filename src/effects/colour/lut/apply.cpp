#include "effects/colour/lut/apply.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "utils/float_lanes.hpp"

namespace qv::effects {

namespace {

struct Axis {
  std::size_t i0, i1;
  float d;
};

Axis axis(std::uint8_t byte, std::uint32_t n) {
  const float f = std::clamp(byte / 255.0f, 0.0f, 1.0f) * float(n - 1);
  const std::size_t i0 = std::min(std::size_t(std::floor(f)), std::size_t(n - 1));
  return {i0, std::min(i0 + 1, std::size_t(n - 1)), f - float(i0)};
}

float lerp(float a, float b, float t) { return a + t * (b - a); }

std::uint8_t blend(float c, float lut, float strength) {
  return std::uint8_t(std::clamp((c + (lut - c) * strength) * 255.0f + 0.5f, 0.0f, 255.0f));
}

using L4 = lanes::Lanes<4>;

L4 lerp(L4 a, L4 b, L4 t) { return a + t * (b - a); }

// A 3D table's pixel with its three channels (and a spare) as one vector: the same lerps and
// blend as channel by channel, lane for lane.
void cube_pixel(std::uint8_t* px, const L4* table, std::uint32_t n, const Axis& r, const Axis& g, const Axis& b,
                float strength) {
  const std::size_t g0 = n * g.i0, g1 = n * g.i1, b0 = n * n * b.i0, b1 = n * n * b.i1;
  const L4 rd(r.d), gd(g.d), bd(b.d);
  const L4 c00 = lerp(table[r.i0 + g0 + b0], table[r.i1 + g0 + b0], rd);
  const L4 c10 = lerp(table[r.i0 + g1 + b0], table[r.i1 + g1 + b0], rd);
  const L4 c01 = lerp(table[r.i0 + g0 + b1], table[r.i1 + g0 + b1], rd);
  const L4 c11 = lerp(table[r.i0 + g1 + b1], table[r.i1 + g1 + b1], rd);
  const L4 out = lerp(lerp(c00, c10, gd), lerp(c01, c11, gd), bd);
  const L4 c = L4(L4::F{float(px[0]), float(px[1]), float(px[2]), 0.0f}) / L4(255.0f);
  const L4 v = lanes::clamp_of((c + (out - c) * L4(strength)) * L4(255.0f) + L4(0.5f), L4(0.0f), L4(255.0f));
  const L4::I bytes = __builtin_convertvector(v.v, L4::I);
  for (int k = 0; k < 3; ++k) px[k] = std::uint8_t(bytes[k]);
}

}  // namespace

void apply_lut_pixels(Bytes& pixels, const CubeLut& lut, float strength) {
  strength = std::clamp(strength, 0.0f, 1.0f);
  const std::uint32_t n = lut.size;
  const CubeRow* rows = lut.rows.data();
  const bool cube = lut.kind == CubeLutKind::Cube3d;
  // Every byte's indices and fraction, worked out once rather than per channel of each pixel.
  std::array<Axis, 256> axes;
  for (int v = 0; v < 256; ++v) axes[v] = axis(std::uint8_t(v), n);
  // A 3D table's rows padded to four lanes, once per call (a 33-point table is 36k rows).
  std::vector<L4> table;
  if (cube) {
    table.resize(lut.rows.size());
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = L4(L4::F{rows[i][0], rows[i][1], rows[i][2], 0.0f});
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels.size() / 4, 4096),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t p = range.begin(); p < range.end(); ++p) {
                        std::uint8_t* px = pixels.data() + p * 4;
                        const Axis& r = axes[px[0]];
                        const Axis& g = axes[px[1]];
                        const Axis& b = axes[px[2]];
                        if (!cube) {
                          CubeRow out;
                          const Axis* a[3] = {&r, &g, &b};
                          for (int c = 0; c < 3; ++c) out[c] = lerp(rows[a[c]->i0][c], rows[a[c]->i1][c], a[c]->d);
                          for (int c = 0; c < 3; ++c) px[c] = blend(px[c] / 255.0f, out[c], strength);
                        } else {
                          cube_pixel(px, table.data(), n, r, g, b, strength);
                        }
                      }
                    });
}

}  // namespace qv::effects
