// From a 3D scene node to its mesh: the dispatch on the node type, the SVG arm, the mesh cache
// key, a node's placement and the field operator that re-shades or deforms its surface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/scene3d.hpp"
#include "scene3d/mesh.hpp"
#include "utils/result.hpp"

namespace qv {
class AssetStore;
}

namespace qv::scene3d {

// No value: the node draws nothing (and is skipped); an error stops the layer's draw list.
using NodeMeshResult = Result<std::optional<SceneMesh>>;

NodeMeshResult build_scene3d_node_mesh(const document::Scene3DNode& node,
                                       const std::shared_ptr<AssetStore>& assets, std::uint32_t render_width,
                                       std::uint32_t render_height);

// Equal keys mean the same mesh: the node type and parameters, for SVG and model nodes the
// asset's current bytes, for text the render size its percentage sizes depend on.
std::uint64_t scene3d_mesh_cache_key(const document::Scene3DNode& node, std::uint32_t render_width,
                                     std::uint32_t render_height, const std::shared_ptr<AssetStore>& assets);

struct SvgExtrusionOptions {
  float depth = 0;
  float bevel_size = 0;
  std::uint32_t bevel_segments = 0;
  float tolerance = 0;
};
// Depth and bevel are fractions of the document's larger side (at least 1 unit).
SvgExtrusionOptions svg_extrusion_options(const json::Value& parameters, float document_width,
                                          float document_height);

struct MeshTransform {
  Vec3 translate{0, 0, 0};
  Vec3 rotation{0, 0, 0};  // radians about x, y and z
  Vec3 scale{1, 1, 1};     // each at least 0.0001
};
// "scale" times "scaleX/Y/Z", translations as given, rotations given in degrees.
MeshTransform read_node_transform(const document::Scene3DNode& node);

// The planned field operators and fields a mesh's surface modifier is found among.
struct ScenePlanOperator {
  bool enabled = true;
  std::string type;
  std::optional<std::string> target_node_id;
  std::optional<std::string> field_id;
  float value_a = 0, value_b = 1;
};
struct ScenePlanField {
  std::string id;
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::uint8_t channel = 0;  // 0..4
};
struct ScenePlanModifiers {
  std::vector<ScenePlanOperator> operators;
  std::vector<ScenePlanOperator> late_operators;  // searched after `operators`
  std::vector<ScenePlanField> fields;
};

struct SurfaceModifier {
  float mode = 0;  // 0 none, 1 displacement, 2 normal, 3 refraction, 4 uvWarp
  Vec2 values{0, 1};
  float channel = 0;
  std::uint8_t field_kind = 5;  // 5: no modifier
  std::uint8_t field_flag = 0;
};
SurfaceModifier find_surface_modifier(const ScenePlanModifiers& plan, std::string_view mesh_node_id);

}  // namespace qv::scene3d
