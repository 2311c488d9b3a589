// The physically based material of one mesh, and how a mesh node's material is resolved from
// its own parameters, the material node it names and the named preset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/scene3d.hpp"
#include "json/value.hpp"
#include "scene3d/mesh.hpp"

namespace qv::scene3d {

struct SceneMaterial {
  Vec4 base_color{1, 1, 1, 1};  // sRGB, straight alpha
  float roughness = 0.62f;
  float metallic = 0.0f;
  float specular = 0.35f;
  float normal_strength = 0.25f;
  float texture_scale = 2.5f;
  float texture_rotation = 0.0f;
  float grain_strength = 0.55f;
  float anisotropy = 0.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.0f;
  Vec3 attenuation_color{1, 1, 1};
  float attenuation_distance = 20.0f;
  float dispersion = 0.0f;
  float environment_strength = 1.0f;
  float map_scale = 1.0f;
  float map_rotation = 0.0f;
  float normal_map_strength = 1.0f;
  Vec3 emissive_color{1, 1, 1};
  float emissive_strength = 0.0f;
  // -3: opaque default; -2: opaque as the model says; -1: blended; otherwise the mask cutoff.
  float alpha_cutoff = -3.0f;
  std::uint32_t preset = 0;
};

// Linear light to the sRGB curve, for colours given in linear space.
float linear_to_srgb(float v);

// "#rrggbb" or "#rrggbbaa" (the "#" optional, surrounding white space ignored) as RGBA in 0..1.
// Any other length gives opaque white; a pair that is not hexadecimal leaves its channel at 1.
Vec4 parse_hex_color(std::string_view text);

// Material settings are looked up in the referenced material node's parameters first (`over`,
// may be null) and in the mesh node's own second.
// A text; an empty text on the material node ends the lookup with nothing.
std::optional<std::string> read_path_string_owned(const json::Value* over, const json::Value& node,
                                                  std::string_view path);
// A text, empty included.
std::optional<std::string_view> read_path_str(const json::Value* over, const json::Value& node,
                                              std::string_view path);
// A number or a numeric text; anything else falls through.
std::optional<float> read_path_f32(const json::Value* over, const json::Value& node, std::string_view path);

// The enabled "pbrMaterial" node of kind "material" that the mesh node's "materialId" names.
const document::Scene3DNode* find_material_node(const std::vector<document::Scene3DNode>& nodes,
                                                const document::Scene3DNode& mesh_node);

// The preset's number for an exactly matching name, 0 for none.
std::uint32_t material_preset_number(std::string_view name);

// The surface pattern the mesh shader draws for a preset number (0, the custom material, for
// none or an unknown number).
float material_pattern_code(std::uint32_t preset);

// Explicit parameters (material node, then mesh node) over the "materialPreset" row over the
// defaults, each number held to its range. Never fails.
SceneMaterial resolve_scene_material(const std::vector<document::Scene3DNode>& nodes,
                                     const document::Scene3DNode& mesh_node);
MeshMaterialMaps resolve_material_maps(const std::vector<document::Scene3DNode>& nodes,
                                       const document::Scene3DNode& mesh_node);

}  // namespace qv::scene3d
