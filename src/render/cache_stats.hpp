// Hit and miss counts of the CPU walk's prefix lookups since the process started; each render
// request logs what was added since the one before.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

struct EffectCacheStats {
  std::atomic<std::uint64_t> hits{0};
  std::atomic<std::uint64_t> misses{0};
};

EffectCacheStats& effect_cache_stats();

}  // namespace qv
