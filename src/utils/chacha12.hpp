// The seeded random source of effects whose results must repeat exactly: ChaCha with 12
// rounds, its 32-byte key filled from a 64-bit seed by a PCG-32 stream, and the draws built on
// it (uniform floats, bounded integers, Fisher-Yates shuffles). Every output is a pure function
// of the seed, whatever thread draws it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace qv {

class ChaCha12 {
 public:
  explicit ChaCha12(std::uint64_t seed);
  // A generator keyed directly (eight little-endian key words), block counter and stream 0.
  explicit ChaCha12(const std::array<std::uint32_t, 8>& key);

  std::uint32_t next_u32();
  // Uniform in [0, 1): the top 23 bits of a draw as the mantissa of a float in [1, 2), minus 1.
  float next_unit_f32();
  // Uniform in [0, bound) for bound >= 1, without bias (one draw, a second only near the edge).
  std::uint32_t below(std::uint32_t bound);

 private:
  void refill();
  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  unsigned next_ = 16;
};

// Shuffles in place: for i = 0 .. n-1 the element i swaps with one drawn uniformly from 0..i;
// the draws for several consecutive i are taken from one bounded draw while their product fits
// in 32 bits.
template <class T>
void chacha_shuffle(std::span<T> items, ChaCha12& rng);

// The increasing-bound index source behind the shuffle, exposed for its own tests.
class IncreasingIndices {
 public:
  explicit IncreasingIndices(ChaCha12& rng) : rng_(rng) {}
  std::uint32_t next();  // the next index, uniform in 0..n where n counts the calls before

 private:
  ChaCha12& rng_;
  std::uint32_t n_ = 0;
  std::uint32_t chunk_ = 0;
  std::uint32_t chunk_remaining_ = 1;
};

template <class T>
void chacha_shuffle(std::span<T> items, ChaCha12& rng) {
  if (items.size() <= 1) return;
  IncreasingIndices indices(rng);
  for (std::size_t i = 0; i < items.size(); ++i) std::swap(items[i], items[indices.next()]);
}

}  // namespace qv
