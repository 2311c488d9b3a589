// The model template, its posing and animation, and the malformed corpus of hostile documents.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "utils/base64.hpp"
#include "scene3d/gltf_animation.hpp"
#include "scene3d/gltf_container.hpp"
#include "scene3d/gltf_model.hpp"
#include "scene3d/model_cache.hpp"
#include "gltf_fixtures.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

Result<GltfModelTemplate> template_of(const Bytes& glb) {
  auto source = parse_glb_container(glb);
  if (!source) return Err{source.error()};
  return read_gltf_model_template(*source);
}

// A .gltf text around a document body (its members without the braces) and a buffer.
Result<GltfModelTemplate> template_of_text(const std::string& members, const Bytes& buffer = Bytes(12, 0)) {
  std::string text = R"({"buffers":[{"uri":"data:application/octet-stream;base64,)" + base64_encode(buffer) +
                     R"("}])" + (members.empty() ? "" : "," + members) + "}";
  auto source = parse_gltf_text(Bytes(text.begin(), text.end()));
  if (!source) return Err{source.error()};
  return read_gltf_model_template(*source);
}

MeshBounds posed_bounds(const std::vector<SceneMeshInstance>& instances) {
  MeshBounds b{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  for (const auto& inst : instances)
    for (const Vec3& p : inst.mesh->positions)
      for (int k = 0; k < 3; ++k) b.min[k] = std::min(b.min[k], p[k]), b.max[k] = std::max(b.max[k], p[k]);
  return b;
}

void expect_vec3_near(const Vec3& got, const Vec3& want, float tol = 1e-4f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

const char* kOneTriangle =
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"count":3,"type":"VEC3",)"
    R"("componentType":5126}])";

}  // namespace

TEST(GltfModel, ValidModelsDecodeWithTheirCountsAndNormalisation) {
  auto tri = template_of(fixtures::triangle_glb());
  ASSERT_TRUE(tri.ok()) << tri.error();
  expect_vec3_near(tri->center, {1, 0.5f, 0});
  EXPECT_FLOAT_EQ(tri->scale, 0.625f);
  auto posed = build_posed_meshes(*tri, tri->nodes);
  ASSERT_TRUE(posed.ok()) << posed.error();
  normalize_posed_meshes(*posed, tri->center, tri->scale);
  expect_vec3_near((*posed)[0].mesh->positions[1], {0.625f, -0.3125f, 0});

  // One cube read through each index width gives the same twelve triangles.
  std::vector<Triangle> first;
  for (std::uint32_t type : {5121u, 5123u, 5125u}) {
    auto cube = template_of(fixtures::cube_glb(type));
    ASSERT_TRUE(cube.ok()) << type << ": " << cube.error();
    ASSERT_EQ(cube->primitives.size(), 1u);
    const SceneMesh& mesh = cube->primitives[0].mesh;
    EXPECT_EQ(mesh.positions.size(), 8u);
    EXPECT_EQ(mesh.triangles.size(), 12u);
    if (first.empty()) first = mesh.triangles;
    EXPECT_EQ(mesh.triangles, first) << type;
  }

  auto sparse = template_of(fixtures::sparse_glb());
  ASSERT_TRUE(sparse.ok()) << sparse.error();
  expect_vec3_near(sparse->primitives[0].mesh.positions[2], {0, 3, 0});

  auto colored = template_of(fixtures::colored_glb());
  ASSERT_TRUE(colored.ok()) << colored.error();
  const auto& colors = colored->primitives[0].mesh.colors;
  EXPECT_EQ(colors[0], (Vec4{1, 0, 0, 1}));
  EXPECT_NEAR(colors[1][1], 128.0f / 255.0f, 1e-6);
  EXPECT_NEAR(colors[2][3], 0.2f, 1e-6);

  // Parent scale 2 and translation 10 around a child's quarter turn.
  auto tree = template_of(fixtures::hierarchy_glb());
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_EQ(tree->parents[1], std::optional<std::uint64_t>(0));
  auto tree_posed = build_posed_meshes(*tree, tree->nodes);
  ASSERT_TRUE(tree_posed.ok());
  MeshBounds b = posed_bounds(*tree_posed);
  expect_vec3_near(b.min, {8, -2, -2});
  expect_vec3_near(b.max, {12, 2, 2});
  expect_vec3_near(tree->center, {10, 0, 0});
  EXPECT_FLOAT_EQ(tree->scale, 1.25f / 4);
}

TEST(GltfModel, AnimationChannelsSampleAtTheClipTime) {
  const Bytes glb = fixtures::animated_glb();
  auto source = parse_glb_container(glb);
  ASSERT_TRUE(source.ok());
  auto model = read_gltf_model_template(*source);
  ASSERT_TRUE(model.ok()) << model.error();
  auto pose_at = [&](const char* parameters) {
    auto instances = pose_gltf_model(*source, *model, *json::parse(parameters));
    EXPECT_TRUE(instances.ok()) << instances.error();
    return posed_bounds(*instances);
  };
  // t = 1: LINEAR halfway (1, 2, 3), STEP still 1, CUBICSPLINE with zero tangents halfway between
  // identity and a half turn: a quarter turn, which maps the half-unit cube onto itself.
  MeshBounds mid = pose_at(R"({"animationTime":1})");
  expect_vec3_near(mid.min, {0.5f, 1.5f, 2.5f});
  expect_vec3_near(mid.max, {1.5f, 2.5f, 3.5f});
  // Looping: 5 s is 1 s into the 2 s clip; without looping it holds the last key.
  MeshBounds looped = pose_at(R"({"animationTime":5})");
  expect_vec3_near(looped.min, mid.min);
  MeshBounds held = pose_at(R"({"animationTime":5,"animationLoop":false,"animationClip":7})");
  expect_vec3_near(held.min, {0.5f, 2.5f, 4.5f});
  expect_vec3_near(held.max, {3.5f, 5.5f, 7.5f});
  MeshBounds rest = pose_at(R"({"animationTime":-3})");
  expect_vec3_near(rest.min, {-0.5f, -0.5f, -0.5f});

  // The samplers themselves.
  const std::vector<float> times = {0, 2};
  EXPECT_EQ(sample_keyframes(times, {0, 0, 0, 2, 4, 6}, 3, "STEP", 1.0f), (std::vector<float>{0, 0, 0}));
  auto turn = sample_keyframes(times, {0, 0, 0, 1, 0, 0, 1, 0}, 4, "LINEAR", 1.0f);
  EXPECT_NEAR(turn[2], 0.70710678f, 1e-6);
  EXPECT_NEAR(turn[3], 0.70710678f, 1e-6);
  auto eased = sample_keyframes(times, {0, 4, 0, 0, 8, 0}, 1, "CUBICSPLINE", 1.0f);
  EXPECT_FLOAT_EQ(eased[0], 6.0f);
  EXPECT_EQ(sample_keyframes(times, {1, 2}, 1, "LINEAR", -1.0f)[0], 1.0f);
  EXPECT_EQ(sample_keyframes(times, {1, 2}, 1, "LINEAR", 9.0f)[0], 2.0f);
}

TEST(GltfModel, DocumentFaultsAnswerTheirTexts) {
  struct Case {
    std::string members;
    std::string error;
  } cases[] = {
      {R"("nodes":[{"mesh":0}])", "GLTF has no meshes"},
      {std::string(kOneTriangle), "GLTF has no renderable triangle primitives"},
      {std::string(kOneTriangle) + R"(,"nodes":[{"mesh":4}])", "GLTF node references missing mesh 4"},
      {R"("meshes":[{}],"nodes":[{"mesh":0}])", "GLTF mesh 0 has no primitives"},
      {R"("meshes":[{"primitives":[{}]}],"nodes":[{"mesh":0}])", "GLTF primitive has no attributes"},
      {R"("meshes":[{"primitives":[{"attributes":{}}]}],"nodes":[{"mesh":0}])",
       "GLTF primitive has no POSITION accessor"},
      {std::string(kOneTriangle) + R"(,"nodes":[{"mesh":0,"skin":2}])", "GLTF skin 2 is missing"},
      {R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":1}]}],"nodes":[{"mesh":0}],)"
       R"("accessors":[{"count":3,"type":"VEC3","componentType":5126}])",
       "GLTF primitive mode 1 is not a triangle, triangle-strip, or triangle-fan"},
      {std::string(kOneTriangle) + R"(,"nodes":[{"mesh":0}],"scene":0,"scenes":[{"nodes":[]}])",
       "GLTF has no renderable triangle primitives"},
      // A node that is its own child, and a cycle between two nodes nothing reaches.
      {std::string(kOneTriangle) + R"(,"nodes":[{"mesh":0,"children":[0]}])", "GLTF node hierarchy contains a cycle"},
      {std::string(kOneTriangle) + R"(,"nodes":[{"mesh":0},{"children":[2]},{"children":[1]}],"scenes":[{"nodes":[0]}])",
       "GLTF node hierarchy contains a cycle"},
  };
  for (const Case& c : cases) {
    auto r = template_of_text(c.members);
    ASSERT_FALSE(r.ok()) << c.members;
    EXPECT_EQ(r.error(), c.error) << c.members;
  }
  EXPECT_EQ(template_of_text("\"x\":1,").error().rfind("gltf json: ", 0), 0u);
}

TEST(GltfModel, DeepChainsAndOneBudgetForEverythingDecoded) {
  // 100,000 nodes, each the only child of the one before, the mesh at the bottom: posed without
  // recursion, each node's small translation adding up.
  std::string nodes = R"("nodes":[)";
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) {
    nodes += i + 1 < depth ? R"({"translation":[0,0.001,0],"children":[)" + std::to_string(i + 1) + "]}," : R"({"mesh":0}])";
  }
  auto deep = template_of_text(std::string(kOneTriangle) + "," + nodes);
  ASSERT_TRUE(deep.ok()) << deep.error();
  EXPECT_NEAR(deep->center[1], 99.999f, 0.05f);

  // Accessors without a buffer view are zeros of any count: 256 MiB each is within the accessor
  // limit, but a 2 KB document gets the budget of its size, so the first one is refused before
  // it is allocated.
  std::string huge = R"("meshes":[{"primitives":[)";
  for (int i = 0; i < 200; ++i) huge += std::string(i ? "," : "") + R"({"attributes":{"POSITION":0}})";
  huge += R"(]}],"accessors":[{"count":22369621,"type":"VEC3","componentType":5126}],"nodes":[{"mesh":0}])";
  auto hostile = template_of_text(huge);
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), "GLTF model exceeds the 64 MiB decode budget");

  // A 1 MiB accessor instanced by 40 nodes: each node decodes it again, all against one budget.
  std::string instanced = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                          R"("accessors":[{"count":87381,"type":"VEC3","componentType":5126}],"nodes":[)";
  for (int i = 0; i < 40; ++i) instanced += std::string(i ? "," : "") + R"({"mesh":0})";
  auto copies = template_of_text(instanced + "]");
  ASSERT_FALSE(copies.ok());
  EXPECT_EQ(copies.error(), "GLTF model exceeds the 64 MiB decode budget");
  // Four nodes fit.
  auto few = template_of_text(std::string(instanced, 0, instanced.find(R"("nodes":[)")) +
                              R"("nodes":[{"mesh":0},{"mesh":0},{"mesh":0},{"mesh":0}])");
  ASSERT_TRUE(few.ok()) << few.error();
  EXPECT_EQ(few->primitives.size(), 4u);
}

TEST(GltfModel, MaterialsFromTheDocument) {
  auto material_of = [](const std::string& materials, const char* primitive_extra = R"(,"material":0)") {
    std::string doc = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0})" + std::string(primitive_extra) +
                      R"(}]}],"accessors":[{"count":3,"type":"VEC3","componentType":5126}],"nodes":[{"mesh":0}],)"
                      R"("materials":)" + materials;
    auto t = template_of_text(doc);
    EXPECT_TRUE(t.ok()) << t.error();
    return t->primitives.at(0);
  };
  GltfPrimitive grey = material_of(R"([{"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,0.3]}}])");
  EXPECT_NEAR(grey.material.base_color[0], 0.7354f, 1e-4);
  EXPECT_NEAR(grey.material.base_color[3], 0.3f, 1e-6);
  EXPECT_EQ(grey.material.alpha_cutoff, -2.0f);
  EXPECT_EQ(grey.material.roughness, 1.0f);
  EXPECT_EQ(grey.material.metallic, 1.0f);
  EXPECT_EQ(grey.material_slot, 0u);

  GltfPrimitive opaque = material_of(R"([{"alphaMode":"OPAQUE","pbrMetallicRoughness":{"baseColorFactor":[1,1,1,0.1]}}])");
  EXPECT_EQ(opaque.material.base_color[3], 1.0f);
  EXPECT_EQ(material_of(R"([{"alphaMode":"MASK"}])").material.alpha_cutoff, 0.5f);
  EXPECT_EQ(material_of(R"([{"alphaMode":"BLEND"}])").material.alpha_cutoff, -1.0f);

  const char* dark = R"({"emissiveFactor":[0,0,0],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":5}})";
  EXPECT_EQ(material_of(std::string("[") + dark + "}]").material.emissive_strength, 0.0f);
  GltfPrimitive mapped =
      material_of(std::string("[") + dark + R"(,"extras":{"quorvane":{"emissiveAssetId":"glow","normalAssetId":""}}}])");
  EXPECT_EQ(mapped.material.emissive_strength, 5.0f);
  EXPECT_EQ(mapped.maps.emissive_map, std::optional<std::string>("glow"));
  EXPECT_FALSE(mapped.maps.normal_map.has_value());

  GltfPrimitive glass = material_of(R"([{"extensions":{"KHR_materials_ior":{"ior":9},
    "KHR_materials_transmission":{"transmissionFactor":-1},"KHR_materials_volume":{"attenuationDistance":0}}}])");
  EXPECT_EQ(glass.material.ior, 2.5f);
  EXPECT_EQ(glass.material.transmission, 0.0f);
  EXPECT_EQ(glass.material.attenuation_distance, 0.001f);

  GltfPrimitive none = material_of("[]", "");
  EXPECT_EQ(none.material_slot, kNoMaterialSlot);
  EXPECT_EQ(none.material.roughness, 0.62f);
  EXPECT_EQ(none.material.metallic, 0.0f);
  EXPECT_EQ(none.material.alpha_cutoff, -3.0f);
  // An out-of-range slot keeps its number and the default material.
  EXPECT_EQ(material_of("[]", R"(,"material":9)").material_slot, 9u);
}

TEST(GltfModel, PosingMorphsSkinsAndDegenerateMatrices) {
  GltfModelTemplate model;
  model.nodes.resize(1);
  model.parents.resize(1);
  GltfPrimitive prim;
  prim.mesh.positions = {{1, 0, 0}, {0, 1, 0}};
  prim.mesh.normals = {{1, 0, 0}, {0, 1, 0}};
  prim.morph_targets = {{{{1, 1, 1}, {0, 0, 0}}, {}}, {{{5, 5, 5}, {5, 5, 5}}, {}}};
  prim.default_weights = {0.5f};
  model.primitives.push_back(prim);

  // Weight 0.5 on the first target, none on the second; a scale of (0, 1, 1) is singular, so
  // normals go through A itself and (1, 0, 0) vanishes.
  model.nodes[0].scale = {0, 1, 1};
  auto posed = build_posed_meshes(model, model.nodes);
  ASSERT_TRUE(posed.ok());
  const SceneMesh& m = *(*posed)[0].mesh;
  expect_vec3_near(m.positions[0], {0, 0.5f, 0.5f});
  expect_vec3_near(m.normals[0], {0, 0, 0});
  expect_vec3_near(m.normals[1], {0, 1, 0});
  // A weight of 1e-7 does nothing.
  model.nodes[0] = GltfNodeState{};
  model.nodes[0].weights = {1e-7f, 0};
  expect_vec3_near((*build_posed_meshes(model, model.nodes))[0].mesh->positions[0], {1, 0, 0});

  // Skin: joint values 2.9 pick joint 2 (translated by 5 in x); all weights zero put the vertex
  // at the origin; past the weight list the first joint value takes everything.
  GltfModelTemplate skinned;
  skinned.nodes.resize(3);
  skinned.parents.resize(3);
  skinned.nodes[2].translation = {5, 0, 0};
  GltfPrimitive sp;
  sp.mesh.positions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  GltfSkinBinding skin;
  skin.joints = {0, 1, 2};
  skin.joint_attribute = {{2.9f, 0, 0, 0}, {2, 0, 0, 0}, {-1.5f, 0, 0, 0}};
  skin.weight_attribute = {{1, 0, 0, 0}, {0, -1, 0, 0}};
  sp.skin = skin;
  skinned.primitives.push_back(sp);
  auto sk = build_posed_meshes(skinned, skinned.nodes);
  ASSERT_TRUE(sk.ok());
  expect_vec3_near((*sk)[0].mesh->positions[0], {6, 1, 1});
  expect_vec3_near((*sk)[0].mesh->positions[1], {0, 0, 0});
  expect_vec3_near((*sk)[0].mesh->positions[2], {1, 1, 1});

  // A matrix given with a translation uses the matrix alone.
  GltfNodeState both;
  both.translation = {9, 9, 9};
  both.has_matrix = true;
  both.matrix = identity_mat4();
  both.matrix[12] = 3;
  EXPECT_EQ(gltf_local_matrix(both)[12], 3.0f);
}

TEST(GltfModelCache, OneDecodePerDigest) {
  auto source = parse_glb_container(fixtures::cube_glb(5123));
  ASSERT_TRUE(source.ok());
  ModelDigest digest{};
  digest[0] = 0x4c;
  digest[31] = 0x91;
  source->digest = digest;
  auto first = gltf_model_template(*source);
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = gltf_model_template(*source);
  EXPECT_EQ(first->get(), again->get());
  // The accessors were shared too: the same list for the same digest and index.
  EXPECT_EQ(read_accessor_floats_cached(*source, 0)->get(), read_accessor_floats_cached(*source, 0)->get());
  EXPECT_EQ(read_indices_cached(*source, 1)->get(), read_indices_cached(*source, 1)->get());
  source->digest->at(5) = 1;
  EXPECT_NE(gltf_model_template(*source)->get(), first->get());
  // Without a digest every call decodes.
  source->digest.reset();
  EXPECT_NE(gltf_model_template(*source)->get(), first->get());
  EXPECT_NE(read_accessor_floats_cached(*source, 0)->get(), read_accessor_floats_cached(*source, 0)->get());
  EXPECT_EQ(model_template_cost(**first), 8u * 12 + 8 * 8 + 8 * 16 + 12 * 12 + 24 + sizeof(GltfNodeState) +
                                              sizeof(std::optional<std::uint64_t>));
  // A failing model leaves nothing behind: the next call reads it again and fails again.
  auto broken = parse_gltf_text(Bytes{'{', '"', 'b', 'u', 'f', 'f', 'e', 'r', 's', '"', ':', '[', '{', '"', 'u', 'r', 'i',
                                      '"', ':', '"', 'd', 'a', 't', 'a', ':', ',', '"', '}', ']', '}'});
  ASSERT_TRUE(broken.ok()) << broken.error();
  broken->digest = ModelDigest{};
  broken->digest->at(1) = 7;
  EXPECT_EQ(gltf_model_template(*broken).error(), "GLTF has no meshes");
  EXPECT_EQ(gltf_model_template(*broken).error(), "GLTF has no meshes");
}
