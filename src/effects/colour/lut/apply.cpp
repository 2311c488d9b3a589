#include "effects/colour/lut/apply.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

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

}  // namespace

void apply_lut_pixels(Bytes& pixels, const CubeLut& lut, float strength) {
  strength = std::clamp(strength, 0.0f, 1.0f);
  const std::uint32_t n = lut.size;
  const CubeRow* rows = lut.rows.data();
  const bool cube = lut.kind == CubeLutKind::Cube3d;
  // Every byte's indices and fraction, worked out once rather than per channel of each pixel.
  std::array<Axis, 256> axes;
  for (int v = 0; v < 256; ++v) axes[v] = axis(std::uint8_t(v), n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels.size() / 4, 4096),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t p = range.begin(); p < range.end(); ++p) {
                        std::uint8_t* px = pixels.data() + p * 4;
                        const Axis& r = axes[px[0]];
                        const Axis& g = axes[px[1]];
                        const Axis& b = axes[px[2]];
                        CubeRow out;
                        if (!cube) {
                          const Axis* a[3] = {&r, &g, &b};
                          for (int c = 0; c < 3; ++c) out[c] = lerp(rows[a[c]->i0][c], rows[a[c]->i1][c], a[c]->d);
                        } else {
                          const std::size_t g0 = n * g.i0, g1 = n * g.i1, b0 = n * n * b.i0, b1 = n * n * b.i1;
                          const CubeRow& c000 = rows[r.i0 + g0 + b0];
                          const CubeRow& c100 = rows[r.i1 + g0 + b0];
                          const CubeRow& c010 = rows[r.i0 + g1 + b0];
                          const CubeRow& c110 = rows[r.i1 + g1 + b0];
                          const CubeRow& c001 = rows[r.i0 + g0 + b1];
                          const CubeRow& c101 = rows[r.i1 + g0 + b1];
                          const CubeRow& c011 = rows[r.i0 + g1 + b1];
                          const CubeRow& c111 = rows[r.i1 + g1 + b1];
                          for (int c = 0; c < 3; ++c) {
                            const float c00 = lerp(c000[c], c100[c], r.d);
                            const float c10 = lerp(c010[c], c110[c], r.d);
                            const float c01 = lerp(c001[c], c101[c], r.d);
                            const float c11 = lerp(c011[c], c111[c], r.d);
                            out[c] = lerp(lerp(c00, c10, g.d), lerp(c01, c11, g.d), b.d);
                          }
                        }
                        for (int c = 0; c < 3; ++c) px[c] = blend(px[c] / 255.0f, out[c], strength);
                      }
                    });
}

}  // namespace qv::effects
