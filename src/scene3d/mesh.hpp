// The one triangle-mesh record of the 3D scene layer, produced by every mesh source and drawn by
// the mesh renderer, with the small helpers every source shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace qv::scene3d {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
// Column-major: column j holds entries 4j .. 4j+3.
using Mat4 = std::array<float, 16>;
// 32-bit like the renderer's index buffers: every mesh source stays far below 2^32 vertices.
using Triangle = std::array<std::uint32_t, 3>;

struct MeshBounds {
  Vec3 min{};
  Vec3 max{};
};

struct MeshMaterialGroup {
  std::uint64_t first_triangle = 0;
  std::uint64_t triangle_count = 0;
  std::uint32_t material_slot = 0;
  friend bool operator==(const MeshMaterialGroup&, const MeshMaterialGroup&) = default;
};

// Texture asset identifiers of one mesh; each optional.
struct MeshMaterialMaps {
  std::optional<std::string> base_color_map;
  std::optional<std::string> normal_map;
  std::optional<std::string> orm_map;
  std::optional<std::string> emissive_map;
};

struct SceneMesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // empty, or one per position
  std::vector<Vec2> uvs;
  std::vector<Vec4> tangents;
  std::vector<Vec4> colors;
  std::vector<Triangle> triangles;
  std::vector<MeshMaterialGroup> material_groups;
  std::optional<MeshBounds> bounds;
  std::optional<MeshBounds> layout_bounds;  // 3D text only

  // What the lists hold on the heap, for budgets and cache costs.
  std::uint64_t byte_size() const;
};

// Completes the optional vertex lists (planar UVs, white colours, tangents when there are
// normals), sets the bounds and turns the groups into an ordered partition of the triangles.
void finalize_scene_mesh(SceneMesh& mesh);

// Every maximal run of equal consecutive slots, in order.
std::vector<MeshMaterialGroup> group_material_runs(const std::vector<std::uint32_t>& slots);

MeshMaterialMaps clone_material_maps(const MeshMaterialMaps& maps);

// Dotted-path readers of node parameters: a missing key or a value of another kind gives the
// default, a numeric text counts as a number. Never fail.
std::uint32_t read_json_path_u32(const json::Value& parameters, std::string_view path, std::uint32_t fallback);
float read_json_path_f32(const json::Value& parameters, std::string_view path, float fallback);
std::string read_json_path_string(const json::Value& parameters, std::string_view path, std::string_view fallback);
const json::Value* find_json_path(const json::Value& parameters, std::string_view path);
// A JSON number, or a text that reads whole as a decimal number; nothing otherwise.
std::optional<float> json_number_value(const json::Value& v);

Mat4 identity_mat4();
// a x b.
Mat4 multiply_mat4(const Mat4& a, const Mat4& b);

}  // namespace qv::scene3d
