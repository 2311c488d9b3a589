// The built-in shapes of a "primitiveMesh" node, in a nominal size of about one scene unit.
#pragma once

#include "json/value.hpp"
#include "scene3d/mesh.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

// The node's parameters: "primitive" (the shape's name), "segments" (8..192), "edgeRadius"
// (0..0.3) and "edgeSegments" (1..12) for the cube. A name this build does not make answers
// "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive '<name>'".
Result<SceneMesh> build_primitive_mesh(const json::Value& parameters);

// Appended meshes offset their indices by the vertices found on entry.
void append_box_mesh(SceneMesh& mesh, const Vec3& centre, const Vec3& size);
void append_rounded_box_mesh(SceneMesh& mesh, const Vec3& centre, const Vec3& size, std::uint32_t segments,
                             float radius);

}  // namespace qv::scene3d
