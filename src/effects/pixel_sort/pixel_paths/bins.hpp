// The bin framework of the pattern and line generators: entries pushed in row-major order,
// each bin sorted by its key on the pool, empty bins dropped.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"

namespace qv::effects::pixel_paths {

template <class Key>
struct BinEntry {
  Key key;
  std::int32_t x, y;
};

// `less` orders two keys of one bin (by bin index); the sort is stable, so equal keys keep
// row-major order. `reverse` flips every sorted bin.
template <class Key, class Less>
GeneratedPaths bins_to_paths(std::vector<std::vector<BinEntry<Key>>>& bins, Less less, bool reverse = false) {
  GeneratedPaths paths(bins.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bins.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b < r.end(); ++b) {
      auto& bin = bins[b];
      std::stable_sort(bin.begin(), bin.end(),
                       [&](const BinEntry<Key>& l, const BinEntry<Key>& m) { return less(b, l.key, m.key); });
      if (reverse) std::reverse(bin.begin(), bin.end());
      paths[b].reserve(bin.size());
      for (const auto& e : bin) paths[b].push_back({e.x, e.y});
      std::vector<BinEntry<Key>>().swap(bin);
    }
  });
  std::erase_if(paths, [](const auto& path) { return path.empty(); });
  return paths;
}

template <class Key>
GeneratedPaths bins_to_paths(std::vector<std::vector<BinEntry<Key>>>& bins) {
  return bins_to_paths(bins, [](std::size_t, Key a, Key b) { return a < b; });
}

// The circular generator's per-ring start angle: line 0, and every line when jitter <= 0, keeps
// phase 0; line i draws one value of the generator seeded with i.
float cyclic_phase(std::size_t line, float jitter, float period);
// (key - phase) mod period, never negative.
float cyclic_key(float key, float phase, float period);

}  // namespace qv::effects::pixel_paths
