/*
 * Resolves the look of one mesh into plain numbers, colours and map ids for the renderer. Each
 * setting is searched for in the material node the mesh refers to, then in the mesh node's own
 * parameters, and at last in a row of the preset table. The path readers carry out the first two
 * steps, and resolve_scene_material adds the preset fallback and the range limits.
 * resolve_material_maps uses the same node order but has no preset behind it. Nothing here keeps
 * state between calls, and bad input ends in a default instead of an error.
 */
#include "scene3d/material.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "utils/utf8.hpp"

namespace qv::scene3d {

namespace {

// The table fills this record by position, so a field added or moved here has to be added or moved
// in every row too.
struct MaterialPreset {
  std::string_view name;
  // Not the row number: mirror_chrome is row 3 but draws pattern 14. material_pattern_code
  // translates from one to the other.
  std::uint8_t pattern;  // the shader's surface pattern
  std::string_view base;
  std::string_view attenuation;
  float roughness, metallic, specular, normal_strength, texture_scale, grain_strength, anisotropy, transmission, ior,
      thickness, attenuation_distance, dispersion, environment_strength;
};

// Row i is preset number i; row 0 holds the defaults every other row starts from.
constexpr MaterialPreset kMaterialPresets[] = {
    {"", 0, "#ffffff", "#ffffff", 0.62f, 0, 0.35f, 0.25f, 2.5f, 0.55f, 0, 0, 1.5f, 0, 20, 0, 1.0f},
    {"brushed_steel", 1, "#b8bcc0", "#ffffff", 0.26f, 1, 0.82f, 0.32f, 12, 0.68f, 0.88f, 0, 1.5f, 0, 20, 0, 1.15f},
    {"polished_chrome", 2, "#e7ebef", "#ffffff", 0.06f, 1, 0.95f, 0.03f, 3, 0.1f, 0.1f, 0, 1.5f, 0, 20, 0, 1.6f},
    {"mirror_chrome", 14, "#f3f6f8", "#ffffff", 0.018f, 1, 1.0f, 0.01f, 2.4f, 0.03f, 0.02f, 0, 1.5f, 0, 20, 0, 2.2f},
    {"brushed_chrome", 15, "#dfe5ea", "#ffffff", 0.16f, 1, 0.96f, 0.24f, 24, 0.52f, 0.95f, 0, 1.5f, 0, 20, 0, 1.45f},
    {"aluminum", 3, "#d6d9d8", "#ffffff", 0.26f, 1, 0.78f, 0.2f, 16, 0.46f, 0.36f, 0, 1.5f, 0, 20, 0, 1.1f},
    {"copper", 4, "#d77442", "#ffffff", 0.24f, 1, 0.8f, 0.18f, 15, 0.45f, 0.22f, 0, 1.5f, 0, 20, 0, 1.05f},
    {"gold", 5, "#f2bd48", "#ffffff", 0.2f, 1, 0.86f, 0.14f, 12, 0.32f, 0.12f, 0, 1.5f, 0, 20, 0, 1.08f},
    {"oak", 6, "#bd7a32", "#ffffff", 0.58f, 0, 0.42f, 0.38f, 2.2f, 0.72f, 0.18f, 0, 1.5f, 0, 20, 0, 0.7f},
    {"walnut", 7, "#713719", "#ffffff", 0.54f, 0, 0.38f, 0.28f, 2.0f, 0.76f, 0.2f, 0, 1.5f, 0, 20, 0, 0.65f},
    {"carbon_fiber", 8, "#2a2d30", "#ffffff", 0.32f, 0, 0.82f, 0.34f, 14, 0.82f, 0.78f, 0, 1.5f, 0, 20, 0, 1.05f},
    {"matte_plastic", 9, "#d8d8d8", "#ffffff", 0.72f, 0, 0.32f, 0.1f, 3, 0.18f, 0, 0, 1.5f, 0, 20, 0, 0.55f},
    {"gloss_plastic", 10, "#d8d8d8", "#ffffff", 0.18f, 0, 0.62f, 0.04f, 3, 0.08f, 0, 0, 1.5f, 0, 20, 0, 0.95f},
    {"rubber", 11, "#202224", "#ffffff", 0.88f, 0, 0.18f, 0.26f, 4, 0.52f, 0, 0, 1.5f, 0, 20, 0, 0.25f},
    {"ceramic", 12, "#f4efe7", "#ffffff", 0.28f, 0, 0.7f, 0.08f, 3.5f, 0.16f, 0, 0, 1.5f, 0, 20, 0, 0.9f},
    {"frosted_glass", 13, "#caefff", "#dff7ff", 0.78f, 0, 0.82f, 0.32f, 4.5f, 0.58f, 0, 0.78f, 1.52f, 0.42f, 2.2f, 0.06f,
     1.2f},
    {"clear_glass", 16, "#ffffff", "#ffffff", 0.015f, 0, 0.92f, 0.02f, 2.5f, 0.02f, 0, 1.0f, 1.52f, 0.36f, 20, 0.02f,
     1.35f},
    {"smoked_glass", 17, "#b7c2c8", "#52606a", 0.05f, 0, 0.88f, 0.04f, 2.8f, 0.08f, 0, 0.88f, 1.52f, 0.46f, 1.15f, 0.04f,
     1.45f},
    {"frosted_refractive_glass", 18, "#dff7ff", "#e4f8ff", 0.54f, 0, 0.9f, 0.26f, 5.2f, 0.5f, 0, 0.92f, 1.52f, 0.5f, 3.0f,
     0.08f, 1.25f},
    {"crystal_glass", 19, "#f6fbff", "#eef9ff", 0.02f, 0, 1.0f, 0.08f, 3.4f, 0.04f, 0, 0.96f, 1.76f, 0.58f, 4.0f, 0.32f,
     1.65f},
    {"leather", 20, "#5f2f20", "#ffffff", 0.62f, 0, 0.38f, 0.72f, 7, 0.82f, 0.12f, 0, 1.5f, 0, 20, 0, 0.72f},
    {"concrete", 21, "#9b9993", "#ffffff", 0.84f, 0, 0.22f, 0.86f, 5.5f, 0.9f, 0, 0, 1.5f, 0, 20, 0, 0.42f},
    {"marble", 22, "#ece8de", "#ffffff", 0.28f, 0, 0.58f, 0.24f, 2.8f, 0.72f, 0.08f, 0, 1.5f, 0, 20, 0, 0.88f},
    {"terrazzo", 23, "#d9d1c5", "#ffffff", 0.48f, 0, 0.42f, 0.46f, 4.5f, 0.92f, 0, 0, 1.5f, 0, 20, 0, 0.68f},
    {"satin", 24, "#6d3ea8", "#ffffff", 0.38f, 0, 0.66f, 0.24f, 12, 0.68f, 0.78f, 0, 1.5f, 0, 20, 0, 1.0f},
    {"velvet", 25, "#65183e", "#ffffff", 0.82f, 0, 0.28f, 0.22f, 9, 0.86f, 0.28f, 0, 1.5f, 0, 20, 0, 0.62f},
    {"holographic_foil", 26, "#d8f6ff", "#ffffff", 0.16f, 0.72f, 0.92f, 0.22f, 8, 0.94f, 0.28f, 0, 1.5f, 0, 20, 0.35f,
     1.55f},
    {"pearlescent", 27, "#f2dff4", "#ffffff", 0.2f, 0.14f, 0.88f, 0.16f, 3.8f, 0.44f, 0.08f, 0, 1.5f, 0, 20, 0.12f,
     1.35f},
    {"iridescent", 28, "#b8f3eb", "#ffffff", 0.14f, 0.34f, 0.94f, 0.18f, 6.2f, 0.82f, 0.12f, 0, 1.5f, 0, 20, 0.24f,
     1.55f},
    {"emissive_neon", 29, "#27e7ff", "#ffffff", 0.24f, 0, 0.52f, 0.1f, 4, 0.32f, 0, 0, 1.5f, 0, 20, 0, 0.8f},
    {"painted_metal", 30, "#d63b31", "#ffffff", 0.3f, 0.68f, 0.72f, 0.34f, 7.5f, 0.58f, 0.08f, 0, 1.5f, 0, 20, 0, 1.08f},
};
// This is a row index, compared with the preset number and not with the pattern. It has to follow
// the emissive_neon row if rows are inserted before it.
constexpr std::uint32_t kEmissiveNeon = 29;

// Drops alpha, so the last pair of an eight-digit attenuation or emissive colour has no effect.
Vec3 rgb(const Vec4& c) { return {c[0], c[1], c[2]}; }

}  // namespace

Vec4 parse_hex_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (s.starts_with('#')) s.remove_prefix(1);
  // Starting from opaque white supplies the alpha of a six-digit colour and the value of a pair
  // that fails to parse. "#ff8000" becomes 1, 0.502, 0, 1.
  Vec4 out{1, 1, 1, 1};
  if (s.size() != 6 && s.size() != 8) return out;
  for (std::size_t k = 0; k < s.size() / 2; ++k) {
    // std::from_chars does not accept a leading plus sign, so it is removed here and "+f" reads as
    // 15.
    std::string_view piece = s.substr(2 * k, 2);
    // A non-ASCII byte is never a digit, so a piece that splits a character fails as well.
    if (piece[0] == '+') piece.remove_prefix(1);
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v, 16);
    // The whole pair must be consumed. Without the pointer test "1g" would pass as 1, because
    // from_chars stops quietly at the first character it cannot use.
    if (ec == std::errc() && ptr == piece.data() + piece.size()) out[k] = float(v) / 255.0f;
  }
  return out;
}

// Callers get either a non-empty text or nothing. A missing key or a value of another kind on the
// material node still falls through to the mesh node.
std::optional<std::string> read_path_string_owned(const json::Value* over, const json::Value& node,
                                                  std::string_view path) {
  if (over)
    if (const json::Value* v = find_json_path(*over, path); v && v->is_string()) {
      // Lets a material node switch a map off: with an empty id here, the map named on the mesh
      // node itself is not used.
      if (v->as_string()->empty()) return std::nullopt;
      return *v->as_string();
    }
  if (const json::Value* v = find_json_path(node, path); v && v->is_string() && !v->as_string()->empty())
    return *v->as_string();
  return std::nullopt;
}

// The view points into the JSON text of one of the two nodes, so it must not outlive them or a
// change to that value.
std::optional<std::string_view> read_path_str(const json::Value* over, const json::Value& node,
                                              std::string_view path) {
  if (over)
    if (const json::Value* v = find_json_path(*over, path); v && v->is_string()) return *v->as_string();
  if (const json::Value* v = find_json_path(node, path); v && v->is_string()) return *v->as_string();
  return std::nullopt;
}

// A material value that is not numeric does not block the mesh's own: "abc" on the material and
// 0.4 on the mesh give 0.4. The text "nan" does parse, however, and is returned as a number.
std::optional<float> read_path_f32(const json::Value* over, const json::Value& node, std::string_view path) {
  if (over)
    if (const json::Value* v = find_json_path(*over, path))
      if (auto f = json_number_value(*v)) return f;
  if (const json::Value* v = find_json_path(node, path)) return json_number_value(*v);
  return std::nullopt;
}

// The first match in list order wins. A disabled material node is passed over, and if no other
// node matches, the mesh is left with its own parameters and the preset.
const document::Scene3DNode* find_material_node(const std::vector<document::Scene3DNode>& nodes,
                                                const document::Scene3DNode& mesh_node) {
  std::string id = read_json_path_string(mesh_node.parameters, "materialId", "");
  for (const document::Scene3DNode& n : nodes)
    if (n.enabled && n.kind == "material" && n.node_type == "pbrMaterial" && n.id == id) return &n;
  return nullptr;
}

std::uint32_t material_preset_number(std::string_view name) {
  // Row 0 is left out because its number is also the answer for no match. Names are compared
  // exactly, so "Gold" gives 0 and "gold" gives 7.
  for (std::uint32_t i = 1; i < std::size(kMaterialPresets); ++i)
    if (kMaterialPresets[i].name == name) return i;
  return 0;
}

float material_pattern_code(std::uint32_t preset) {
  return preset < std::size(kMaterialPresets) ? float(kMaterialPresets[preset].pattern) : 0.0f;
}

// The preset is settled first, because its row supplies the fallback for the settings read after
// it. An explicit value on either node beats the row: a material node naming "gold" with roughness
// 0.5 on the mesh gives roughness 0.5 and metallic 1.
SceneMaterial resolve_scene_material(const std::vector<document::Scene3DNode>& nodes,
                                     const document::Scene3DNode& mesh_node) {
  const document::Scene3DNode* material = find_material_node(nodes, mesh_node);
  const json::Value* over = material ? &material->parameters : nullptr;
  const json::Value& own = mesh_node.parameters;
  auto text = [&](std::string_view key) { return read_path_str(over, own, key); };
  // A "nan" text would poison the shading: it counts as absent.
  auto number = [&](std::string_view key, float fallback, float lo, float hi) {
    // NaN has to be replaced before the clamp, since every comparison with it is false and
    // std::clamp would hand it back. Other values end at the nearest limit, so a roughness of 1.7
    // becomes 1.
    float v = read_path_f32(over, own, key).value_or(fallback);
    return std::clamp(std::isnan(v) ? fallback : v, lo, hi);
  };

  // Any text under this key on the material node ends the search, even an unknown name. That name
  // then selects row 0, and the mesh's own preset is not tried.
  std::uint32_t preset = material_preset_number(text("materialPreset").value_or(""));
  const MaterialPreset& row = kMaterialPresets[preset];
  bool neon = preset == kEmissiveNeon;

  // Shapes that bring their own look (text, SVG art, models) start white whatever the preset.
  const std::string& type = mesh_node.node_type;
  // Only the base colour is exempt from the preset. Text with the gold preset is white but still
  // takes gold's metallic 1 and roughness 0.2.
  bool own_colour = type == "svgMesh" || type == "importedMesh" || type == "textMesh";
  SceneMaterial m;
  m.base_color = parse_hex_color(text("baseColor").value_or(own_colour ? "#ffffff" : row.base));
  // Opacity scales the alpha of the colour instead of replacing it: "#ffffff80" with opacity 0.5
  // ends at about 0.25.
  m.base_color[3] *= number("opacity", 1.0f, 0.0f, 1.0f);
  m.attenuation_color = rgb(parse_hex_color(text("attenuationColor").value_or(row.attenuation)));
  for (float& c : m.attenuation_color) c = std::clamp(c, 0.0f, 1.0f);

  m.roughness = number("roughness", row.roughness, 0, 1);
  m.metallic = number("metallic", row.metallic, 0, 1);
  m.specular = number("specular", row.specular, 0, 1);
  m.normal_strength = number("normalStrength", row.normal_strength, 0, 2);
  // The lower limit is above zero, so a zero or negative scale in the document cannot reach the
  // shader. The map scale and the attenuation distance are held above zero in the same way.
  m.texture_scale = number("textureScale", row.texture_scale, 0.01f, 100);
  m.texture_rotation = read_path_f32(over, own, "textureRotation").value_or(0.0f);
  m.grain_strength = number("grainStrength", row.grain_strength, 0, 1);
  m.anisotropy = number("anisotropy", row.anisotropy, 0, 1);
  m.transmission = number("transmission", row.transmission, 0, 1);
  m.ior = number("ior", row.ior, 1, 2.5f);
  m.thickness = number("thickness", row.thickness, 0, 10);
  m.attenuation_distance = number("attenuationDistance", row.attenuation_distance, 0.001f, 1000);
  m.dispersion = number("dispersion", row.dispersion, 0, 1);
  m.environment_strength = number("environmentStrength", row.environment_strength, 0, 3);
  m.map_scale = number("mapScale", 1, 0.01f, 100);
  m.map_rotation = read_path_f32(over, own, "mapRotation").value_or(0.0f);
  m.normal_map_strength = number("normalMapStrength", 1, 0, 2);
  // Strength defaults to 0 for everything but the neon preset, so the white default colour below
  // adds no glow until a strength is given.
  m.emissive_strength = number("emissiveStrength", neon ? 4.0f : 0.0f, 0, 20);
  if (auto c = text("emissiveColor"))
    m.emissive_color = rgb(parse_hex_color(*c));
  else
    m.emissive_color = neon ? Vec3{0.15f, 0.9f, 1.0f} : Vec3{1, 1, 1};
  // No parameter read here changes this value, not even an opacity below 1.
  m.alpha_cutoff = -3.0f;
  m.preset = preset;
  return m;
}

// Each map is looked up separately, so a mesh can take its base colour map from the material node
// and its normal map from its own parameters.
MeshMaterialMaps resolve_material_maps(const std::vector<document::Scene3DNode>& nodes,
                                       const document::Scene3DNode& mesh_node) {
  const document::Scene3DNode* material = find_material_node(nodes, mesh_node);
  const json::Value* over = material ? &material->parameters : nullptr;
  const json::Value& own = mesh_node.parameters;
  // The values fill MeshMaterialMaps by position: base colour, normal, ORM, emissive.
  return {read_path_string_owned(over, own, "baseColorMapAssetId"), read_path_string_owned(over, own, "normalMapAssetId"),
          read_path_string_owned(over, own, "ormMapAssetId"), read_path_string_owned(over, own, "emissiveMapAssetId")};
}

}  // namespace qv::scene3d
