// Delaunay triangulation of points in the plane (qhull).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/result.hpp"

namespace qv {

using DelaunayTriangle = std::array<std::uint32_t, 3>;  // indices into the points given

// Every input point is a corner of the triangulation (the input is joggled, so co-circular and
// coincident points give valid triangles; the diagonals chosen in ties are arbitrary, and
// coincident points give triangles of no area). Fewer than three points: no triangles. Points
// that span no area fail with qhull's message.
Result<std::vector<DelaunayTriangle>> delaunay_triangles(std::span<const std::array<double, 2>> points);

}  // namespace qv
