/*
 * Builds seeded permutation tables and evaluates gradient noise from them. `perlin2` hashes the
 * four corners of the cell around a point through the table, takes each corner's gradient
 * contribution and blends them, so equal seeds and coordinates give equal values.
 */
#include "effects/pixel_sort/pixel_paths/noise_tables.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "utils/chacha12.hpp"

namespace qv::effects::pixel_paths {

NoiseSource make_noise_source(std::uint32_t seed) {
  NoiseSource source;
  source.seed = seed;
  std::iota(source.permutation.begin(), source.permutation.end(), std::uint8_t(0));
  ChaCha12 rng(seed);
  chacha_shuffle(std::span<std::uint8_t>(source.permutation), rng);
  return source;
}

std::vector<NoiseSource> build_noise_permutation_tables(std::uint32_t seed, std::uint32_t count) {
  std::vector<NoiseSource> sources;
  const std::uint32_t n = std::min(count, 8u);
  sources.reserve(n);
  // Neighbouring seeds overlap: source 1 of seed 7 is the same as source 0 of seed 8.
  for (std::uint32_t o = 0; o < n; ++o) sources.push_back(make_noise_source(seed + o));
  return sources;
}

namespace {

// Runs from 0 to 1 with zero first and second derivatives at both ends, so adjoining cells meet
// smoothly.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Eight unit-length gradient directions; the corner's hash picks one.
double corner(std::uint8_t hash, double x, double y) {
  constexpr double kD = 0.70710678118654752;
  switch (hash & 7) {
    case 0:
      return x;
    case 1:
      return -x;
    case 2:
      return y;
    case 3:
      return -y;
    case 4:
      return kD * (x + y);
    case 5:
      return kD * (x - y);
    case 6:
      return kD * (-x + y);
    default:
      return kD * (-x - y);
  }
}

}  // namespace

double perlin2(const NoiseSource& source, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  // The mask makes the lattice repeat every 256 units and also holds for negative cells: -1
  // becomes 255. The casts on ix + 1 and iy + 1 wrap 255 to 0 likewise.
  const auto ix = std::uint8_t(std::int64_t(fx) & 255), iy = std::uint8_t(std::int64_t(fy) & 255);
  const double dx = x - fx, dy = y - fy;
  const auto& p = source.permutation;
  // The inner sum wraps to 8 bits, which keeps the index inside the 256 entries.
  const auto hash = [&](std::uint8_t i, std::uint8_t j) { return p[std::uint8_t(p[i] + j)]; };
  const double n00 = corner(hash(ix, iy), dx, dy);
  const double n10 = corner(hash(std::uint8_t(ix + 1), iy), dx - 1, dy);
  const double n01 = corner(hash(ix, std::uint8_t(iy + 1)), dx, dy - 1);
  const double n11 = corner(hash(std::uint8_t(ix + 1), std::uint8_t(iy + 1)), dx - 1, dy - 1);
  const double u = fade(dx), v = fade(dy);
  // Blends along x on both cell edges first; the return line then blends those two results along
  // y.
  const double a = n00 + u * (n10 - n00), b = n01 + u * (n11 - n01);
  // The largest value of a 2-D gradient noise with unit gradients is sqrt(1/2); scale to [-1, 1].
  return std::clamp((a + v * (b - a)) * 1.4142135623730951, -1.0, 1.0);
}

}  // namespace qv::effects::pixel_paths
