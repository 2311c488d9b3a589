/*
 * Gives each line a repeatable start phase and shifts keys by it within one period, so a cyclic
 * order can begin elsewhere.
 */
#include "effects/pixel_sort/pixel_paths/bins.hpp"

#include <bit>
#include <cmath>

#include "utils/chacha12.hpp"

namespace qv::effects::pixel_paths {

float cyclic_phase(std::size_t line, float jitter, float period) {
  if (line == 0 || !(jitter > 0)) return 0;
  ChaCha12 rng{std::uint64_t(line)};
  // 23 random bits fill the mantissa of a float in [1, 2), so f lies in [0, 1) before it is
  // stretched over two periods.
  const float f = std::bit_cast<float>(0x3F800000u | (rng.next_u32() >> 9)) - 1.0f;
  return ((2 * period) * f - period) * jitter;
}

float cyclic_key(float key, float phase, float period) {
  const float k = std::fmod(key - phase, period);
  return k < 0 ? k + period : k;
}

}  // namespace qv::effects::pixel_paths
