// Seeded 2-D Perlin noise sources for the noise-driven fields and the rain lines: one
// permutation table per source, shuffled from its seed, so octaves never share a pattern.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv::effects::pixel_paths {

struct NoiseSource {
  std::array<std::uint8_t, 256> permutation{};
  std::uint32_t seed = 0;
};
NoiseSource make_noise_source(std::uint32_t seed);

// Source o is built from seed + o (wrapping); at most 8 sources.
std::vector<NoiseSource> build_noise_permutation_tables(std::uint32_t seed, std::uint32_t count);

// Gradient noise in [-1, 1], 0 at the lattice points.
double perlin2(const NoiseSource& source, double x, double y);

}  // namespace qv::effects::pixel_paths
