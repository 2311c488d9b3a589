// The pixel sort effect's CPU entry: paths (straight rows and columns, or a path mode) cut into spans, each span sorted
// by its key and finished, the spans written back where they came from, then the path antialias.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_sort.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The copy every stage reads: lengths of the path modes in pixels, "matchSort" resolved, the
// thresholds in the trigger key's units. `angle` is in radians with its sign flipped, as the
// entry stores it.
PixelSortParameters normalize_pixel_sort_parameters(PixelSortParameters p);

// The "linearSpiral" layout: map[i] is the place on the clockwise spiral from the top-left corner
// inward of pixel i.
std::vector<std::int32_t> spiral_index_map(std::uint32_t width, std::uint32_t height);
// Pixel k of the result is pixels[map[k]]; entries with bit 29 set or outside the list leave it
// transparent black.
Bytes gather_by_index_map(std::uint32_t width, std::uint32_t height, std::span<const std::int32_t> map,
                          std::span<const std::uint32_t> pixels);

Result<Bytes> run_pixel_sort_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const PixelSortParameters& parameters);

}  // namespace qv::effects
