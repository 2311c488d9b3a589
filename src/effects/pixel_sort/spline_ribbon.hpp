// The authored path mode ("spline", formerly "path"): one cubic Bezier across the canvas widened
// into a ribbon of parallel lanes, gathered into bands of the band thickness; each band is one
// sort path following the curve lane by lane. The ribbon tapers, waves, shears and feathers, its
// soft edges carry coverage weights, no pixel repeats, and one-pixel holes inside it are closed.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "effects/pixel_sort/spans.hpp"

namespace qv::effects {
struct PixelSortParameters;
}

namespace qv::effects::pixel_sort {

struct CurveSample {
  float x, y, tx, ty;  // position and unit tangent
};
// ceil(length) + 1 samples (2 .. max_samples) at equal arc length along the cubic p0, c1, c2, p3
// (x, y pairs); none when the curve has no length.
std::vector<CurveSample> sample_cubic(const std::array<float, 8>& points, std::size_t max_samples);

// Inserts at `index` (at most the span's length) under the weight rules of push_path_sample.
void insert_path_sample(SortSpan& span, std::size_t index, std::uint32_t pixel, Coord at, float weight);

// From the prepared record and the source pixels; empty for a degenerate curve.
std::vector<SortPath> build_spline_ribbon_paths(const PixelSortParameters& p, std::span<const std::uint32_t> pixels);

}  // namespace qv::effects::pixel_sort
