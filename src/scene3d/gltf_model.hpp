// A glTF model decoded once into its unposed form, and its posing into drawable meshes.
#pragma once

#include <memory>
#include <optional>

#include "scene3d/gltf_accessor.hpp"
#include "scene3d/material.hpp"

namespace qv::scene3d {

struct GltfNodeState {
  std::vector<float> weights;
  Vec4 rotation{0, 0, 0, 1};
  bool has_matrix = false;  // then `matrix` replaces translation, rotation and scale
  Mat4 matrix = identity_mat4();
  Vec3 translation{0, 0, 0};
  Vec3 scale{1, 1, 1};
};

struct GltfMorphTarget {
  std::vector<Vec3> position_deltas;
  std::vector<Vec3> normal_deltas;
};

struct GltfSkinBinding {
  std::vector<Vec4> joint_attribute;
  std::vector<Vec4> weight_attribute;
  std::vector<std::uint64_t> joints;
  std::vector<Mat4> inverse_bind_matrices;
};

inline constexpr std::uint32_t kNoMaterialSlot = 4294967295u;

struct GltfPrimitive {
  SceneMesh mesh;  // in the instancing node's local space
  std::vector<GltfMorphTarget> morph_targets;
  std::vector<float> default_weights;
  std::optional<GltfSkinBinding> skin;
  MeshMaterialMaps maps;
  SceneMaterial material;
  std::uint64_t node = 0;
  std::uint32_t material_slot = kNoMaterialSlot;
};

struct GltfModelTemplate {
  std::vector<GltfNodeState> nodes;
  std::vector<std::optional<std::uint64_t>> parents;
  std::vector<GltfPrimitive> primitives;
  Vec3 center{0, 0, 0};
  float scale = 1.0f;
};

struct SceneMeshInstance {
  MeshMaterialMaps maps;
  SceneMaterial material;
  std::shared_ptr<const SceneMesh> mesh;
  std::uint32_t material_slot = kNoMaterialSlot;
};

Result<GltfModelTemplate> read_gltf_model_template(const GltfSource& source);

// One world matrix per node state; "GLTF node hierarchy contains a cycle" when a node is its own
// ancestor. Walks the parent links with a list of its own, so any depth is fine.
Result<std::vector<Mat4>> gltf_world_matrices(const std::vector<GltfNodeState>& nodes,
                                              const std::vector<std::optional<std::uint64_t>>& parents);
Mat4 gltf_local_matrix(const GltfNodeState& node);

// The template's primitives under the given node states, in model space. Each posed copy is
// taken from `budget` when one is given.
Result<std::vector<SceneMeshInstance>> build_posed_meshes(const GltfModelTemplate& model,
                                                          const std::vector<GltfNodeState>& nodes,
                                                          DecodeBudget* budget = nullptr);
// (p - center) x scale for every position.
void normalize_posed_meshes(std::vector<SceneMeshInstance>& instances, const Vec3& center, float scale);

}  // namespace qv::scene3d
