// The pixel sort effect's CPU entry: straight paths cut into spans, each span sorted by its key
// and finished, the spans written back where they came from, then the path antialias.
#pragma once

#include <cstdint>

#include "effects/pixel_sort.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The copy every stage reads: lengths of the path modes in pixels, "matchSort" resolved, the
// thresholds in the trigger key's units. `angle` is in radians with its sign flipped, as the
// entry stores it.
PixelSortParameters normalize_pixel_sort_parameters(PixelSortParameters p);

Result<Bytes> run_pixel_sort_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const PixelSortParameters& parameters);

}  // namespace qv::effects
