// Wavefront OBJ text to one mesh: positions (with optional vertex colours), texture
// coordinates, normals, faces of any corner count and material switches by name.
#pragma once

#include <span>

#include "scene3d/mesh.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

Result<SceneMesh> parse_obj_mesh(std::span<const std::uint8_t> bytes);

}  // namespace qv::scene3d
