/*
 * Expands a seed into a key, the key into 16-word blocks, and the blocks into draws handed out one
 * word at a time. Every draw advances the same generator state, so results repeat only if the
 * calls come in the same order. The index source saves draws by splitting one bounded draw into
 * several indices.
 */
#include "utils/chacha12.hpp"

#include <bit>

namespace qv {

namespace {

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
}

// The product that covers the bounds m, m+1, … while it fits in 32 bits, and how many bounds.
std::pair<std::uint32_t, std::uint32_t> chunk_bound(std::uint32_t m) {
  // For m = 2 the product runs 2·3·…·12 = 479001600 and stops because another 13 would pass 32
  // bits, giving 11 bounds.
  std::uint64_t product = m;
  std::uint32_t current = m + 1;
  while (product * current <= UINT32_MAX) product *= current++;
  return {std::uint32_t(product), current - m};
}

std::array<std::uint32_t, 8> key_from_seed(std::uint64_t seed) {
  std::array<std::uint32_t, 8> key{};
  for (auto& word : key) {
    seed = seed * 0x5851F42D4C957F2DULL + 0xA17654E46FBE17F3ULL;
    const auto xorshifted = std::uint32_t(((seed >> 18) ^ seed) >> 27);
    word = std::rotr(xorshifted, int(seed >> 59));
  }
  return key;
}

}  // namespace

ChaCha12::ChaCha12(std::uint64_t seed) : ChaCha12(key_from_seed(seed)) {}

ChaCha12::ChaCha12(const std::array<std::uint32_t, 8>& key) {
  state_[0] = 0x61707865, state_[1] = 0x3320646e, state_[2] = 0x79622d32, state_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) state_[4 + i] = key[i];
  // Words 12 and 13 count blocks, 14 and 15 (the stream) stay zero.
}

void ChaCha12::refill() {
  block_ = state_;
  // Each pass does a column round and then a diagonal round, so six passes make twelve rounds.
  for (int round = 0; round < 6; ++round) {
    quarter_round(block_, 0, 4, 8, 12), quarter_round(block_, 1, 5, 9, 13);
    quarter_round(block_, 2, 6, 10, 14), quarter_round(block_, 3, 7, 11, 15);
    quarter_round(block_, 0, 5, 10, 15), quarter_round(block_, 1, 6, 11, 12);
    quarter_round(block_, 2, 7, 8, 13), quarter_round(block_, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) block_[i] += state_[i];
  // The carry makes words 12 and 13 one 64-bit block counter.
  if (++state_[12] == 0) ++state_[13];
  next_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
  if (next_ == 16) refill();
  return block_[next_++];
}

float ChaCha12::next_unit_f32() { return std::bit_cast<float>((next_u32() >> 9) | 0x3F800000u) - 1.0f; }

std::uint32_t ChaCha12::below(std::uint32_t bound) {
  const std::uint64_t wide = std::uint64_t(next_u32()) * bound;
  auto result = std::uint32_t(wide >> 32);
  const auto low = std::uint32_t(wide);
  // A second draw adds at most bound - 1 to the low half, so only a low half above 2^32 - bound
  // can carry into the result.
  if (low > 0u - bound) {
    const auto high2 = std::uint32_t((std::uint64_t(next_u32()) * bound) >> 32);
    if (std::uint32_t(low + high2) < low) ++result;
  }
  return result;
}

std::uint32_t IncreasingIndices::next() {
  const std::uint32_t bound = n_ + 1;
  std::uint32_t remaining;
  if (chunk_remaining_ == 0) {
    const auto [product, count] = chunk_bound(bound);
    chunk_ = rng_.below(product);
    remaining = count - 1;
  } else {
    remaining = chunk_remaining_ - 1;
  }
  std::uint32_t index;
  // The chunk is read as mixed-radix digits: 17 at bound 2 yields 1 and leaves 8, which at bound 3
  // yields 2 and leaves 2. At the last bound the quotient is already below it and needs no modulo.
  if (remaining == 0) {
    index = chunk_;
  } else {
    index = chunk_ % bound;
    chunk_ /= bound;
  }
  chunk_remaining_ = remaining;
  n_ = bound;
  return index;
}

}  // namespace qv
