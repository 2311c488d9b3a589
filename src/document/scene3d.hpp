// The blocks of a 3D scene layer: its environment, its render settings and its nodes, and the
// plan of one object node. The texts are kept as given; the 3D scene renderer gives them their
// meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document/field_index.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

struct Scene3DEnvironment {
  std::string background = "input";
  std::string background_color = "#000000";
  std::string gradient_color_a = "#10131a";
  std::string gradient_color_b = "#4b5870";
  float gradient_angle = 90.0f;
  float gradient_offset = 0.0f;
  float ambient_intensity = 0.85f;
  std::string ambient_color = "#ffffff";
  std::string lighting_source = "environment";
  std::string environment_preset = "product_softbox";
  std::optional<std::string> environment_asset_id;
  std::optional<std::string> environment_asset_filename;
  float environment_intensity = 0.82f;
  float environment_rotation = 0.0f;
  bool ground_shadow_enabled = false;
  std::string ground_height_mode = "auto";
  float ground_height = 0.0f;
  float ground_shadow_opacity = 0.55f;
  std::string ground_shadow_color = "#000000";
  friend bool operator==(const Scene3DEnvironment&, const Scene3DEnvironment&) = default;
};

struct Scene3DRenderSettings {
  std::string performance_tier = "strict60";
  std::uint32_t pipeline_version = 2;
  std::string tonemap = "aces";
  float exposure = 0.0f;
  std::uint32_t msaa_samples = 1;
  std::string output_pass = "beauty";
  friend bool operator==(const Scene3DRenderSettings&, const Scene3DRenderSettings&) = default;
};

struct Scene3DNode {
  std::string id;
  std::string kind;       // the node's role: "camera", "object", "light"…
  std::string node_type;  // its concrete type within the role
  std::string name;
  bool enabled = true;
  std::int32_t order = 0;
  json::Value parameters;  // read by the renderer, not here
};

const json::RecordDesc& record_desc(const Scene3DEnvironment*);
const json::RecordDesc& record_desc(const Scene3DRenderSettings*);
const json::RecordDesc& record_desc(const Scene3DNode*);

Scene3DEnvironment default_scene3d_environment();
Scene3DRenderSettings default_scene3d_render_settings();

Result<Scene3DEnvironment, json::JsonError> scene3d_environment_from_value(const json::Value& v);
Result<Scene3DRenderSettings, json::JsonError> scene3d_render_settings_from_value(const json::Value& v);
Result<std::vector<Scene3DNode>, json::JsonError> scene3d_nodes_from_value(const json::Value& v);
// Compact text: part of the render-cache key, so byte-stable.
std::string serialize_scene3d_environment(const Scene3DEnvironment& e);
std::string serialize_scene3d_render_settings(const Scene3DRenderSettings& r);
void scene3d_environment_to_value(json::Value::Object& out, const Scene3DEnvironment& e);
void scene3d_render_settings_to_value(json::Value::Object& out, const Scene3DRenderSettings& r);

inline std::size_t identify_scene3d_node_field(std::string_view key) { return field_index<Scene3DNode>(key); }

// A problem the 3D scene planner reports instead of failing; `code` is its category.
struct Scene3DPlanWarning {
  std::string message;
  std::optional<std::string> node_id;
  std::uint8_t code = 0;
};
inline constexpr std::uint8_t kScene3DMissingMaterial = 2;
inline constexpr std::uint8_t kScene3DTierCap = 9;

// What an object node needs before its geometry is built.
struct Scene3DObjectPlan {
  std::string id;
  std::string node_type;
  std::optional<std::string> material_id;  // the non-empty `materialId` when it names a planned material
  std::uint64_t mesh_key = 0;              // over the inputs that decide the mesh
  std::uint32_t instance_count = 0;
  bool uses_default_material = true;
  bool cast_shadow = true;
  bool receive_shadow = true;
};

// Plans an object node under the tier's instance cap, given the ids of the scene's materials.
// Never fails: a missing material and a clamped instance count are appended to `warnings`,
// and a parameter of the wrong JSON type counts as absent.
Scene3DObjectPlan plan_scene3d_object(const Scene3DNode& node, const std::set<std::string, std::less<>>& material_ids,
                                      std::uint32_t instance_cap, std::vector<Scene3DPlanWarning>& warnings);

}  // namespace qv::document
