// Paths rebuilt from the GPU's segment records: from a seed pixel, follow the cells each record
// lists in one direction, claiming unvisited ones, within a step and a claim budget.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/pixel_sort/pixel_sort_field_kernels.hpp"

namespace qv::effects::pixel_sort {

struct SegmentWalkLimits {
  std::uint32_t pixel_count = 0;  // W x H: every index followed is checked against it
  std::uint32_t step_budget = 0;
  std::uint32_t claim_budget = 0;
  bool revisits = false;  // cross claimed cells (up to 31 in a row) instead of stopping there
};

// Appends the cells claimed from `seed` forward or backward to `out`, marking them in
// `visited` (both of pixel_count entries); the seed itself is never appended.
void walk_field_segments(std::span<const gpu::PixelSegment> segments, std::uint32_t seed, bool forward,
                         std::vector<std::uint8_t>& visited, const SegmentWalkLimits& limits,
                         std::vector<std::uint32_t>& out);

}  // namespace qv::effects::pixel_sort
