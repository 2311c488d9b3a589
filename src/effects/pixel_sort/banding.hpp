// Widens thin traced paths into bands of the user's thickness that never share a pixel; what no
// band reached follows as one last path in row-major order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"
#include "effects/pixel_sort/spans.hpp"

namespace qv::effects::pixel_sort {

// Thickness 1 (or less) keeps the traced paths one to one; from 2 each point covers the square
// of half = thickness / 2 around it, a path mostly inside earlier bands is dropped (it keeps an
// empty span), and the leftovers are gathered at the end.
std::vector<SortPath> band_traced_paths(const pixel_paths::PixelPathSet& traced, std::uint32_t width,
                                        std::uint32_t thickness, std::span<const std::uint32_t> pixels);

}  // namespace qv::effects::pixel_sort
