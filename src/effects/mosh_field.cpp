/*
 * Computes the motion directions and sizes for mosh effects: seeded gradient noise, the direction
 * along picture edges, a circular offset into noise space, and a step length in pixels. The
 * functions keep no state, so equal inputs give equal results in any call order.
 */
#include "effects/mosh_field.hpp"

#include <algorithm>
#include <cmath>

namespace qv::effects {

namespace {

// Unsigned arithmetic wraps by definition, so large coordinates and seeds still hash the same way
// each time.
std::uint32_t dm_hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  return h ^ (h >> 16);
}

// The low two hash bits choose one of four diagonal gradients, so the dot product needs no
// multiplication.
float dm_grad_dot(std::uint32_t h, float x, float y) {
  switch (h & 3u) {
    case 0:
      return x + y;
    case 1:
      return -x + y;
    case 2:
      return x - y;
    default:
      return -x - y;
  }
}

float dm_fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

}  // namespace

// At a lattice point all weight falls on a corner whose offset is zero, so the noise is 0 there.
float mosh_perlin2(float px, float py, std::uint32_t seed) {
  const float fx = std::floor(px), fy = std::floor(py);
  // The signed step matters: converting a negative float straight to unsigned is undefined. For px
  // = -0.5 the cell is -1, which becomes 0xffffffff, and xi + 1 wraps to 0, its right neighbour.
  const std::uint32_t xi = std::uint32_t(std::int32_t(fx)), yi = std::uint32_t(std::int32_t(fy));
  const float xf = px - fx, yf = py - fy;
  const float n00 = dm_grad_dot(dm_hash3(xi, yi, seed), xf, yf);
  const float n10 = dm_grad_dot(dm_hash3(xi + 1, yi, seed), xf - 1.0f, yf);
  const float n01 = dm_grad_dot(dm_hash3(xi, yi + 1, seed), xf, yf - 1.0f);
  const float n11 = dm_grad_dot(dm_hash3(xi + 1, yi + 1, seed), xf - 1.0f, yf - 1.0f);
  const float u = dm_fade(xf), v = dm_fade(yf);
  const float r = gpu::cpu::lerp(gpu::cpu::lerp(n00, n01, v), gpu::cpu::lerp(n10, n11, v), u) * 1.4142135f;
  // With all four gradients pointing at the cell centre the blend is 1 and the scaled value about
  // 1.414, so the clamp is needed to keep the range.
  return std::clamp(r, -1.0f, 1.0f);
}

std::pair<float, float> edge_flow(const gpu::cpu::PixelSite& source, int x, int y) {
  auto luma = [&](int px, int py) { return gpu::cpu::bt601_luma(gpu::cpu::fetch_pixel(source, px, py)); };
  const float gx = -luma(x - 1, y - 1) + luma(x + 1, y - 1) - 2 * luma(x - 1, y) + 2 * luma(x + 1, y) -
                   luma(x - 1, y + 1) + luma(x + 1, y + 1);
  const float gy = -luma(x - 1, y - 1) - 2 * luma(x, y - 1) - luma(x + 1, y - 1) + luma(x - 1, y + 1) +
                   2 * luma(x, y + 1) + luma(x + 1, y + 1);
  const float len = std::sqrt(gx * gx + gy * gy);
  // Written as a negation so that a NaN length also gives (0, 0).
  if (!(len > 1e-3f)) return {0.0f, 0.0f};
  // For a picture that brightens to the right, gx > 0 and gy = 0 give (0, 1), along the vertical
  // edge.
  return {-gy / len, gx / len};
}

std::pair<float, float> flow_offset(float flow, float depth) {
  // Whole turns are dropped before the trigonometry: 1.25 and -0.75 both become 0.25.
  const float turn = std::isfinite(flow) ? flow - std::floor(flow) : 0.0f;
  const float radius = std::isfinite(depth) ? depth : 0.0f;
  return {radius * std::cos(6.28318530718f * turn), radius * std::sin(6.28318530718f * turn)};
}

float mosh_amount_pixels(float amount, std::string_view unit, std::uint32_t width, std::uint32_t height) {
  // 5 with unit "%" on a 1920 x 1080 picture gives 0.05 * 1080 = 54 pixels.
  const float px = unit == "px" ? amount : amount / 100.0f * float(std::min(width, height));
  // The finite test comes first because clamp would let NaN through; infinity becomes 0, not the
  // limit.
  return std::isfinite(px) ? std::clamp(px, -16777216.0f, 16777216.0f) : 0.0f;
}

}  // namespace qv::effects
