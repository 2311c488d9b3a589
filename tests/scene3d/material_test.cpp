// Material resolution: presets, material nodes over mesh nodes, clamps and hex colours.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "scene3d/material.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// Builds scene nodes from JSON text and checks what material resolution makes of them. Most cases
// pass through resolve_material_params, which wraps the text as an object node with id m and reads
// a single SceneMaterial back. The override case adds a list of material nodes, which the mesh
// picks from by its materialId. The hex-colour parser and the two-source path lookups are called
// directly, since the resolved values rest on the same rules for fallbacks and failed input.
document::Scene3DNode material_test_node(std::string id, std::string kind, std::string type, std::string_view params,
                                         bool enabled = true) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.enabled = enabled;
  // The parse result is taken without a check, so params must be valid JSON text.
  n.parameters = json::parse(params).value();
  return n;
}

// Without nodes the result comes from the mesh's own parameters, its preset and the defaults
// alone.
SceneMaterial resolve_material_params(std::string_view params, std::string type = "primitiveMesh",
                                      const std::vector<document::Scene3DNode>& nodes = {}) {
  return resolve_scene_material(nodes, material_test_node("m", "object", std::move(type), params));
}

}  // namespace

// Digits are read in pairs: 80 is 128, so alpha becomes 128 / 255, about 0.502, and six digits
// leave alpha at 1. A pair may carry a sign, so +f reads as 15. The spaces trimmed at both ends
// include non-ASCII ones such as U+00A0 and U+3000.
TEST(SceneMaterialHexColour, ReadsSixAndEightDigitForms) {
  struct Case {
    std::string_view text;
    Vec4 want;
  } cases[] = {
      {"#ff0000", {1, 0, 0, 1}},
      {"ff000080", {1, 0, 0, 128 / 255.0f}},
      {"#fff", {1, 1, 1, 1}},
      {"#gg0000", {1, 0, 0, 1}},  // only the failing pair stays at 1
      {"  #00ff00\t", {0, 1, 0, 1}},
      {"\u00a0#0000ff\u3000", {0, 0, 1, 1}},
      {"#+f0000", {15 / 255.0f, 0, 0, 1}},
      {"#a\u00e9000", {1, 1, 0, 1}},  // six bytes; the pieces that split é fail
      {"", {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Vec4 got = parse_hex_color(c.text);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6) << c.text << " channel " << k;
  }
}

TEST(SceneMaterialLookups, MaterialNodeFirstThenMeshNode) {
  json::Value over = json::parse(R"({"map":"","rough":"0.5","bad":"abc","n":{"deep":3}})").value();
  json::Value own = json::parse(R"({"map":"tex-1","bad":0.25,"only":"x"})").value();
  // An empty text on the material node hides the mesh node's map but is itself a text.
  EXPECT_EQ(read_path_string_owned(&over, own, "map"), std::nullopt);
  EXPECT_EQ(read_path_str(&over, own, "map"), std::optional<std::string_view>(""));
  EXPECT_EQ(read_path_string_owned(nullptr, own, "map"), std::optional<std::string>("tex-1"));
  // Text that holds a number counts as that number, so 0.5 in quotes gives 0.5f.
  EXPECT_EQ(read_path_f32(&over, own, "rough"), std::optional<float>(0.5f));
  EXPECT_EQ(read_path_f32(&over, own, "bad"), std::optional<float>(0.25f));  // unparseable text falls through
  // The dot steps into the nested object, from n to deep.
  EXPECT_EQ(read_path_f32(&over, own, "n.deep"), std::optional<float>(3.0f));
  EXPECT_EQ(read_path_str(&over, own, "only"), std::optional<std::string_view>("x"));
  EXPECT_EQ(read_path_f32(&over, own, "missing"), std::nullopt);
}

TEST(SceneMaterialResolve, PresetsAndOwnColours) {
  SceneMaterial gold = resolve_material_params(R"({"materialPreset":"gold"})");
  // The red byte f2 is 242, so the channel is 242 / 255, about 0.949.
  EXPECT_NEAR(gold.base_color[0], 0xf2 / 255.0f, 1e-6);
  EXPECT_NEAR(gold.base_color[2], 0x48 / 255.0f, 1e-6);
  EXPECT_EQ(gold.metallic, 1.0f);
  EXPECT_EQ(gold.roughness, 0.2f);
  EXPECT_EQ(gold.emissive_strength, 0.0f);
  EXPECT_EQ(gold.preset, 7u);
  EXPECT_EQ(gold.alpha_cutoff, -3.0f);

  // Text keeps its white but takes the rest of the preset.
  SceneMaterial text = resolve_material_params(R"({"materialPreset":"gold"})", "textMesh");
  EXPECT_EQ(text.base_color, (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(text.metallic, 1.0f);

  // Preset names are case-sensitive. An unmatched name is no error: it gives preset 0 and the
  // default roughness 0.62.
  SceneMaterial capital = resolve_material_params(R"({"materialPreset":"Gold"})");
  EXPECT_EQ(capital.preset, 0u);
  EXPECT_EQ(capital.roughness, 0.62f);

  SceneMaterial smoked = resolve_material_params(R"({"materialPreset":"smoked_glass"})");
  EXPECT_EQ(smoked.preset, 17u);
  EXPECT_NEAR(smoked.attenuation_color[0], 0x52 / 255.0f, 1e-6);
  EXPECT_EQ(smoked.attenuation_distance, 1.15f);
  EXPECT_EQ(smoked.ior, 1.52f);

  SceneMaterial neon = resolve_material_params(R"({"materialPreset":"emissive_neon"})");
  EXPECT_EQ(neon.emissive_strength, 4.0f);
  EXPECT_EQ(neon.emissive_color, (Vec3{0.15f, 0.9f, 1.0f}));
  // Own values win over the preset's, yet still pass the clamp: a strength of 30 ends at 20.
  SceneMaterial red_neon =
      resolve_material_params(R"({"materialPreset":"emissive_neon","emissiveStrength":30,"emissiveColor":"#ff0000"})");
  EXPECT_EQ(red_neon.emissive_strength, 20.0f);
  EXPECT_EQ(red_neon.emissive_color, (Vec3{1, 0, 0}));
}

TEST(SceneMaterialResolve, ClampsAndOpacity) {
  struct Case {
    std::string_view params;
    // A pointer to member lets one table check a different float field in each row.
    float SceneMaterial::*field;
    float want;
  } cases[] = {
      {R"({"ior":0.5})", &SceneMaterial::ior, 1.0f},
      {R"({"ior":3})", &SceneMaterial::ior, 2.5f},
      {R"({"roughness":-2})", &SceneMaterial::roughness, 0.0f},
      {R"({"roughness":"7"})", &SceneMaterial::roughness, 1.0f},
      {R"({"metallic":1.5})", &SceneMaterial::metallic, 1.0f},
      {R"({"roughness":"nan"})", &SceneMaterial::roughness, 0.62f},  // never NaN into the shader
      {R"({"textureScale":0})", &SceneMaterial::texture_scale, 0.01f},
      {R"({"textureRotation":720})", &SceneMaterial::texture_rotation, 720.0f},
      {R"({"attenuationDistance":0})", &SceneMaterial::attenuation_distance, 0.001f},
  };
  // Text is clamped like a number, so the quoted 7 becomes roughness 1. Texture scale and
  // attenuation distance stop just above zero, while a rotation of 720 passes through unchanged.
  for (const Case& c : cases) EXPECT_EQ(resolve_material_params(c.params).*c.field, c.want) << c.params;

  EXPECT_EQ(resolve_material_params(R"({"opacity":2})").base_color[3], 1.0f);
  EXPECT_EQ(resolve_material_params(R"({"opacity":0.5})").base_color[3], 0.5f);
  // Opacity multiplies the colour's own alpha instead of replacing it: 128 / 255 * 0.5 is about
  // 0.251.
  EXPECT_NEAR(resolve_material_params(R"({"baseColor":"#ffffff80","opacity":0.5})").base_color[3],
              128 / 255.0f * 0.5f, 1e-6);
  Vec3 att = resolve_material_params(R"({"attenuationColor":"#ff00ff"})").attenuation_color;
  EXPECT_EQ(att, (Vec3{1, 0, 1}));
}

TEST(SceneMaterialResolve, MaterialNodeOverridesMeshNode) {
  const std::string_view mesh = R"({"materialId":"mat","baseColor":"#00ff00","baseColorMapAssetId":"own"})";
  std::vector<document::Scene3DNode> nodes = {
      material_test_node("other", "material", "pbrMaterial", R"({"baseColor":"#0000ff"})"),
      material_test_node("mat", "object", "pbrMaterial", R"({"baseColor":"#0000ff"})"),  // wrong kind
      material_test_node("mat", "material", "pbrMaterial", R"({"baseColor":"#ff0000","baseColorMapAssetId":""})"),
  };
  // Red can come only from the third node. Blue would mean that a node with another id or the
  // wrong kind was taken, green that the mesh's own colour won.
  EXPECT_EQ(resolve_material_params(mesh, "primitiveMesh", nodes).base_color, (Vec4{1, 0, 0, 1}));
  MeshMaterialMaps maps = resolve_material_maps(nodes, material_test_node("m", "object", "primitiveMesh", mesh));
  EXPECT_EQ(maps.base_color_map, std::nullopt);  // the material node's empty text hides the mesh's own

  // A disabled material node counts as absent, so both the colour and the map fall back to the
  // mesh's own values.
  nodes[2].enabled = false;
  EXPECT_EQ(resolve_material_params(mesh, "primitiveMesh", nodes).base_color, (Vec4{0, 1, 0, 1}));
  maps = resolve_material_maps(nodes, material_test_node("m", "object", "primitiveMesh", mesh));
  EXPECT_EQ(maps.base_color_map, std::optional<std::string>("own"));
  EXPECT_EQ(maps.normal_map, std::nullopt);
}
