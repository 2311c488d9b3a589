// The pixel sort's GPU trace lane: for the field path modes the whole sort runs on the GPU
// (a link field along the direction field, a key per pixel, compare-swap passes along the
// links). It is opt-in and takes only settings it reproduces.
#pragma once

#include "effects/pixel_sort/sort_keys.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

// Whether the lane takes these normalised parameters with this key; with
// SKELVARIN_PIXEL_SORT_GPU_TRACE_DEBUG set, each rejection (and an acceptance) is a line on
// standard error.
bool pixel_sort_gpu_trace_enabled(const PixelSortParameters& p, PixelSortKey key);

}  // namespace qv::effects::pixel_sort
