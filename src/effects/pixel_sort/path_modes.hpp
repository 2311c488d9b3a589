// The pixel sort's path modes: how `pathMode` cuts the image into sort paths (straight or bent
// lines, rings, spokes, spirals, waves, rain, sweeps, field streamlines, the image's own
// gradient, an authored ribbon), each path one span in visiting order, no pixel in two paths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/spans.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

// The converted `intervalThickness`, rounded, below 2 as 1, at most 500.
std::uint32_t path_band_thickness(const PixelSortParameters& p);
// |wavelength| made whole; 0, 1 and 2 give 2.
std::uint32_t streamline_spacing(float wavelength);
// Snapping directions from `curveSmoothness`: 0 (none) from 99.5 on, else 8..360.
std::uint32_t direction_buckets(float curve_smoothness);

// From the prepared, normalised record. Empty for an empty image.
std::vector<SortPath> build_pixel_sort_paths(const PixelSortParameters& p, std::span<const std::uint32_t> pixels);

}  // namespace qv::effects::pixel_sort
