// The resolved description of one 3D scene item: every setting and node parameter read,
// defaulted or clamped, references between nodes checked, and each problem kept as a warning
// with its fallback instead of an error. The render path draws from it; its hashes tell what a
// change touches (structure, resources, shading).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/scene3d.hpp"
#include "document/stack_item.hpp"

namespace qv {
class AssetStore;
class SipHasher;
}  // namespace qv

namespace qv::scene3d {

using Scene3DPlanWarning = document::Scene3DPlanWarning;
// An object to draw; its `mesh_key` is the drawable's geometry hash.
using Scene3DPlanDrawable = document::Scene3DObjectPlan;

struct Scene3DPlanContext {
  std::unordered_set<std::string> known_asset_ids;  // empty on the 3D augment path
  std::uint32_t width = 0, height = 0;
  float time = 0;  // carried for the caller
};

// The ids are a snapshot taken under the store's lock; no store (or a poisoned one) knows none.
Scene3DPlanContext build_scene3d_plan_context(std::uint32_t width, std::uint32_t height, AssetStore* assets,
                                              float time);

// Tier 0 "strict60", 1 "balanced", 2 "quality"; any other text is tier 0.
std::uint8_t scene3d_tier(std::string_view performance_tier);

struct Scene3DPlanSettings {
  std::string tonemap = "aces";
  std::string output_pass = "beauty";
  std::uint32_t pipeline_version = 2;
  float exposure = 0;
  std::uint32_t msaa_samples = 1;
  std::uint32_t field_resolution = 64;
  std::uint32_t max_octaves = 5, max_iterations = 4, max_instances = 20000, max_particles = 4096;
  std::uint8_t tier = 0;
};

struct Scene3DPlanEnvironment {
  std::string background, background_color, gradient_color_a, gradient_color_b, ambient_color;
  std::string lighting_source = "environment";
  std::string environment_preset = "product_softbox";
  std::string ground_height_mode = "auto";
  std::string ground_shadow_color;
  std::optional<std::string> environment_asset_id;  // only for a usable "custom" environment
  float gradient_angle = 0, gradient_offset = 0, ambient_intensity = 0, environment_intensity = 0;
  float environment_rotation = 0, ground_height = 0, ground_shadow_opacity = 0;
  bool ground_shadow_enabled = false;
};

struct Scene3DPlanCamera {
  std::string id;
  float yaw = 0, pitch = 0, roll = 0;  // degrees
  float distance = 1.2071068f;         // the f32 nearest 0.5 / tan 22.5 degrees
  float fov = 45;                      // vertical, degrees
  float target_x = 0, target_y = 0, target_z = 0;
  float near = 0.01f, far = 100;
};

struct Scene3DPlanMaterial {
  std::string id;
  std::string node_type = "pbrMaterial";
  std::string base_color = "#ffffff", attenuation_color = "#ffffff";
  float roughness = 0.8f, metallic = 0, specular = 0.5f, opacity = 1, transmission = 0, ior = 1.5f, thickness = 0;
  float attenuation_distance = 20, dispersion = 0, environment_strength = 1;
};

struct Scene3DPlanLight {
  std::string id;
  std::string node_type = "directionalLight";
  std::string color = "#ffffff";
  float intensity = 1;
  float yaw = -35, pitch = 35;  // degrees: azimuth and elevation
  float shadow_softness = 0.55f, shadow_bias = 0.0025f, shadow_normal_bias = 0.0025f;
  bool cast_shadows = true;
};

struct Scene3DPlanField {
  std::string id;
  std::string node_type;
  std::string output = "scalar";
  std::optional<std::string> asset_id;
  float shift_x = 0, shift_y = 0;
  std::uint64_t content_hash = 0;
  std::uint32_t resolution = 0, octaves = 4, iterations = 1;
  float scale = 3, rotation = 0, phase = 0, flow = 0;
  std::uint32_t seed = 1;
  bool invert = false;
  // 0 noise, 1 curl flow, 2 scalar, 3 two-component
  std::uint8_t output_mode = 0;
  std::uint8_t preset = 0;   // waves, cracks, ridges, checker, rings
  std::uint8_t channel = 0;  // luminance, red, green, blue, alpha
  // 0 own parameters, 1 the layer below, 2 built-in pattern, 3 imported asset,
  // 4 the item's secondary layer, 5 an unknown source
  std::uint8_t source_kind = 0;
};

struct Scene3DPlanOperator {
  std::string id;
  std::string node_type;
  std::string mode = "uvWarp";
  std::optional<std::string> target, field_id;
  float strength = 0, normal_strength = 1;
  bool enabled = true;
  std::uint8_t hook_stage = 1;  // 0 displacement, 1 surface, 2 whole scene
};

struct Scene3DPlanVolume {
  std::string id;
  std::string node_type = "cloudScatter";
  std::uint64_t content_hash = 0;
  std::uint32_t particle_count = 1024;
};

struct Scene3DRenderPlan {
  std::string id;
  Scene3DPlanSettings settings;
  Scene3DPlanEnvironment environment;
  std::vector<Scene3DPlanField> fields;
  std::vector<Scene3DPlanDrawable> drawables;
  std::vector<Scene3DPlanLight> lights;
  std::vector<Scene3DPlanMaterial> materials;
  std::vector<Scene3DPlanOperator> displacement_hooks, surface_hooks;
  std::vector<Scene3DPlanVolume> volumes;
  std::vector<Scene3DPlanOperator> scene_hooks;
  std::vector<Scene3DPlanWarning> warnings;  // in the order raised
  std::optional<Scene3DPlanCamera> camera;   // absent when nothing is drawn
  std::uint64_t structure_hash = 0, resource_hash = 0, shading_hash = 0, warnings_hash = 0;
  std::uint32_t camera_count = 0, light_count = 0, material_count = 0, field_count = 0, drawable_count = 0;
  std::uint32_t displacement_hook_count = 0, surface_hook_count = 0, volume_count = 0, scene_hook_count = 0;
  std::uint32_t total_instances = 0, total_particles = 0;
  bool transparent = false, has_fields_or_volumes = false, has_drawables = false, has_camera = false;
};

// The enabled nodes in planning order: by `order`, ties by id compared bytewise.
std::vector<const document::Scene3DNode*> select_scene3d_nodes(const std::vector<document::Scene3DNode>& nodes);

// Never fails; the same inputs give an equal plan.
Scene3DRenderPlan plan_scene3d_render(const document::Scene3DDescriptor& scene, const Scene3DPlanContext& context);

// Over codes and node ids only, so rewording a warning keeps its hash.
std::uint64_t hash_scene3d_warnings(const std::vector<Scene3DPlanWarning>& warnings);
// The value's compact text with its keys in byte order, then 0xff.
void hash_json_value_into(const json::Value& value, SipHasher& hasher);

}  // namespace qv::scene3d
