// Closed 2-D outlines made solid: front and back faces filled by GLU's tessellator and walls
// between them, with an optional rounded bevel along the outline.
#pragma once

#include <cstdint>
#include <vector>

#include "scene3d/mesh.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

using Contour2 = std::vector<Vec2>;

struct ClassifiedContour {
  Contour2 points;
  bool hole = false;
};

// Twice-halved shoelace area: positive for counter-clockwise points.
float contour_signed_area(const Contour2& points);

// With `even_odd` false a contour is a hole when the smallest contour around it winds the other
// way; with it true nothing is a hole.
std::vector<ClassifiedContour> classify_contours(const std::vector<Contour2>& contours, bool even_odd);

// Every point moved by `distance` into the filled region (a solid towards its inside, a hole
// towards its outside), one point per input point; 0.0001 or less copies.
std::vector<ClassifiedContour> inset_contours(const std::vector<ClassifiedContour>& contours, float distance);

// Appends the slab from z = -depth/2 to +depth/2 (positions, normals and triangles). Contours of
// fewer than 3 points are ignored. "Scene3D mesh face tessellation: <reason>" when a face does
// not fill; the mesh may then hold part of the slab.
Status<> extrude_contours_to_mesh(SceneMesh& mesh, const std::vector<Contour2>& contours,
                                  std::uint32_t bevel_segments, bool even_odd, float depth, float bevel_size);

}  // namespace qv::scene3d
