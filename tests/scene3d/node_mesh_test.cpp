// Node meshes: the type dispatch, the SVG arm's asset checks, cache keys, placements and the
// surface modifier search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "json/text.hpp"
#include "scene3d/library.hpp"
#include "scene3d/node_mesh.hpp"
#include "state/asset_store.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// Builds single object nodes from JSON text and checks how they become meshes, cache keys,
// transforms and surface modifiers. A mesh build has three outcomes that the tests keep apart: an
// error, success without a mesh, and success with one. SVG cases first register their art in an
// asset store under a chosen identifier, which the node names by assetId. The modifier search
// needs neither a store nor a mesh and works on a plan filled in by hand.
document::Scene3DNode mesh_test_node(std::string type, std::string_view params) {
  document::Scene3DNode n;
  n.id = "n1";
  n.kind = "object";
  n.node_type = std::move(type);
  n.parameters = json::parse(params).value();
  return n;
}

// The 20 x 10 size is what the extents expected of the logo mesh are worked out from.
constexpr std::string_view kNodeTestSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>)";

// Registering an identifier a second time replaces its asset, which the cache key test relies on.
// The helper returns void because ASSERT_TRUE needs that, and a failure leaves only the helper,
// not the calling test.
void put_node_test_asset(AssetStore& store, const std::string& id, std::string_view text, std::string name,
                         std::string mime) {
  Bytes bytes(text.begin(), text.end());
  ASSERT_TRUE(register_asset_bytes(store, id, std::move(bytes), std::move(name), std::move(mime), 0, 0, true,
                                   std::nullopt));
}

}  // namespace

TEST(SceneNodeMesh, DispatchesOnTheNodeType) {
  // A primitive needs no asset, so a null store is enough here.
  NodeMeshResult cube = build_scene3d_node_mesh(mesh_test_node("primitiveMesh", "{}"), nullptr, 64, 48);
  ASSERT_TRUE(cube.ok());
  ASSERT_TRUE(cube->has_value());
  EXPECT_FALSE((*cube)->triangles.empty());

  NodeMeshResult bad = build_scene3d_node_mesh(mesh_test_node("primitiveMesh", R"({"primitive":"blob"})"), nullptr,
                                               64, 48);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "SCENE3D_UNKNOWN_PRIMITIVE: unsupported primitive 'blob'");

  NodeMeshResult plane = build_scene3d_node_mesh(mesh_test_node("imagePlane", "{}"), nullptr, 64, 48);
  // Success with an empty optional means that this node type has no mesh to build, which a caller
  // must tell apart from a failure.
  ASSERT_TRUE(plane.ok());
  EXPECT_FALSE(plane->has_value());
}

TEST(SceneNodeMesh, SvgArmChecksTheAsset) {
  std::shared_ptr<AssetStore> store = create_asset_store();
  // The three assets differ in what the type check sees. The first qualifies by name alone, the
  // second holds the same valid SVG text but neither its name nor its type says so, and the third
  // passes the check and fails in the parser.
  put_node_test_asset(*store, "logo", kNodeTestSvg, "LOGO.SVG", "application/octet-stream");
  put_node_test_asset(*store, "notes", kNodeTestSvg, "logo.txt", "text/plain");
  put_node_test_asset(*store, "broken", "<svg", "broken.svg", "image/svg+xml");

  // Nothing to draw without an identifier, a store or a known asset: skipped, not failed.
  for (std::string_view params : {R"({})", R"({"assetId":"missing"})"}) {
    NodeMeshResult r = build_scene3d_node_mesh(mesh_test_node("svgMesh", params), store, 64, 48);
    ASSERT_TRUE(r.ok()) << params;
    EXPECT_FALSE(r->has_value());
  }
  NodeMeshResult no_store = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":"logo"})"), nullptr, 1, 1);
  ASSERT_TRUE(no_store.ok());
  EXPECT_FALSE(no_store->has_value());

  NodeMeshResult text = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":"notes"})"), store, 64, 48);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "unsupported SVG mesh asset");
  NodeMeshResult broken = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":"broken"})"), store, 64, 48);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("Couldn't parse SVG")) << broken.error();
  // The upper-case name passes the type check: the 20 x 10 rectangle becomes a slab 0.18 of its
  // larger side deep, y flipped upward.
  NodeMeshResult logo = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":"logo"})"), store, 64, 48);
  ASSERT_TRUE(logo.ok()) << logo.error();
  ASSERT_TRUE(logo->has_value());
  // The bounds start inverted, so the first vertex replaces both ends.
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const auto& p : (*logo)->positions)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  // The larger side is 20, so the depth is 0.18 * 20 = 3.6, centred on z = 0 as -1.8 to 1.8. SVG's
  // y runs downward, so 0 to 10 becomes -10 to 0.
  const std::array<float, 3> want_lo{0, -10, -1.8f}, want_hi{20, 0, 1.8f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lo[k], want_lo[k], 1e-5) << k;
    EXPECT_NEAR(hi[k], want_hi[k], 1e-5) << k;
  }
  EXPECT_FALSE((*logo)->triangles.empty());
}

TEST(SceneNodeMesh, AStrokedLogoIsItsOutlineWidenedByHalfTheStroke) {
  std::shared_ptr<AssetStore> store = create_asset_store();
  // Building the library item also puts its art into the store, so the test can take the real
  // outline from there.
  auto scene = build_scene3d_library_item("logo", "zq", *store);
  ASSERT_TRUE(scene.ok()) << scene.error();
  const std::string id = read_json_path_string(scene->children[2].parameters, "assetId", "");
  const std::optional<AssetBytes> art = lookup_asset_bytes(*store, id);
  ASSERT_TRUE(art);
  // The text is copied, so the stored art stays as it is for the filled mesh it is compared with.
  std::string stroked(art->bytes->begin(), art->bytes->end());
  const std::string_view black = "fill=\"#000\"";
  const std::size_t fill = stroked.find(black);
  // The test must stop here if the fill is not found, because replace throws on a position past
  // the end of the string.
  ASSERT_NE(fill, std::string::npos);
  stroked.replace(fill, black.size(), R"(fill="none" stroke="#000" stroke-width="24" stroke-linejoin="round")");
  put_node_test_asset(*store, "stroked", stroked, "zq-outline.svg", "image/svg+xml");

  // The result is min x, min y, max x, max y; depth is left out, since the stroke is compared only
  // in the drawing's plane.
  auto extent = [](const SceneMesh& m) {
    std::array<float, 4> e{1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& p : m.positions)
      e = {std::min(e[0], p[0]), std::min(e[1], p[1]), std::max(e[2], p[0]), std::max(e[3], p[1])};
    return e;
  };
  NodeMeshResult filled = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":")" + id + "\"}"), store, 64, 48);
  NodeMeshResult outline = build_scene3d_node_mesh(mesh_test_node("svgMesh", R"({"assetId":"stroked"})"), store, 64, 48);
  ASSERT_TRUE(filled.ok()) << filled.error();
  ASSERT_TRUE(outline.ok()) << outline.error();
  ASSERT_TRUE(filled->has_value() && outline->has_value());
  // The mark spans 832 of the viewBox's 1024 units; the round-joined stroke adds 12 on every side.
  const auto f = extent(**filled), o = extent(**outline);
  // This is the length of one viewBox unit in the mesh. Measuring it from the filled mesh keeps
  // the check independent of the scale the builder applies.
  const float unit = (f[2] - f[0]) / 832;
  // Index k is x or y, and k + 2 is the matching maximum. A stroke 24 wide lies half outside the
  // outline, so minimums move down by 12 units and maximums up by 12.
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(o[k], f[k] - 12 * unit, 1e-3f * unit) << k;
    EXPECT_NEAR(o[k + 2], f[k + 2] + 12 * unit, 1e-3f * unit) << k;
  }
  // A ring of walls inside and out, and the round joins' arcs: many more faces than the fill.
  EXPECT_GT((*outline)->triangles.size(), 4 * (*filled)->triangles.size());
  // The extents cannot show a NaN, because std::min and std::max keep their first argument when
  // the second is NaN. Each coordinate is therefore checked by itself.
  for (const auto& p : (*outline)->positions)
    for (float v : p) ASSERT_TRUE(std::isfinite(v));
}

TEST(SceneNodeMesh, SvgExtrusionOptionsScaleWithTheDocument) {
  json::Value defaults = json::parse("{}").value();
  // An empty document is measured as if its larger side were 1, which gives a depth of 0.18
  // instead of 0.
  SvgExtrusionOptions empty = svg_extrusion_options(defaults, 0, 0);
  EXPECT_FLOAT_EQ(empty.depth, 0.18f);
  EXPECT_FLOAT_EQ(empty.bevel_size, 0.005f);
  EXPECT_EQ(empty.tolerance, 0.00006103515625f);
  // The depth is a share of the larger side, here 200, and is held within limits: 10 ends at 4 *
  // 200 = 800, and 0 ends at 0.005 * 200 = 1.
  EXPECT_FLOAT_EQ(svg_extrusion_options(json::parse(R"({"depth":10})").value(), 200, 50).depth, 800.0f);
  EXPECT_FLOAT_EQ(svg_extrusion_options(json::parse(R"({"depth":0})").value(), 200, 50).depth, 1.0f);
  EXPECT_EQ(svg_extrusion_options(json::parse(R"({"bevelSegments":40})").value(), 1, 1).bevel_segments, 12u);
}

TEST(SceneNodeMesh, CacheKeysCoverWhatDecidesTheMesh) {
  auto key = [](const document::Scene3DNode& n, std::uint32_t w, std::uint32_t h,
                const std::shared_ptr<AssetStore>& s = nullptr) { return scene3d_mesh_cache_key(n, w, h, s); };
  document::Scene3DNode text = mesh_test_node("textMesh", R"({"text":"hi"})");
  // Text meshes depend on the output size, so the width must change the key.
  EXPECT_NE(key(text, 64, 48), key(text, 128, 48));
  document::Scene3DNode cube = mesh_test_node("primitiveMesh", R"({"segments":12})");
  // A primitive's key ignores the output size, and a separately built node with equal parameters
  // shares it.
  EXPECT_EQ(key(cube, 64, 48), key(mesh_test_node("primitiveMesh", R"({"segments":12})"), 128, 96));
  // The number 12 and the text 12 give different keys, even where both would read as the same
  // value.
  EXPECT_NE(key(cube, 64, 48), key(mesh_test_node("primitiveMesh", R"({"segments":"12"})"), 64, 48));
  EXPECT_NE(key(cube, 64, 48), key(mesh_test_node("svgMesh", R"({"segments":12})"), 64, 48));

  // A replaced asset (new bytes under the same identifier) gives a new key.
  std::shared_ptr<AssetStore> store = create_asset_store();
  document::Scene3DNode svg = mesh_test_node("svgMesh", R"({"assetId":"logo"})");
  std::uint64_t unknown = key(svg, 1, 1, store);
  // An asset the store does not know gives the same key as no store at all. Once it is registered
  // the key changes, so an empty result kept under the old key is not found again.
  EXPECT_EQ(unknown, key(svg, 1, 1));
  put_node_test_asset(*store, "logo", kNodeTestSvg, "logo.svg", "image/svg+xml");
  std::uint64_t first = key(svg, 1, 1, store);
  EXPECT_NE(first, unknown);
  put_node_test_asset(*store, "logo", "<svg xmlns='http://www.w3.org/2000/svg'/>", "logo.svg", "image/svg+xml");
  EXPECT_NE(key(svg, 1, 1, store), first);
}

TEST(SceneNodeMesh, ParameterPathsAndTransforms) {
  json::Value p = json::parse(R"({"depth":"0.25","bad":"abc","flag":true,"a":{"b":2},"a.c":3,"n":5})").value();
  EXPECT_EQ(read_json_path_f32(p, "depth", 9), 0.25f);
  EXPECT_EQ(read_json_path_f32(p, "bad", 9), 9.0f);
  // A boolean is not read as a number, and below, a number is not read as text; both give the
  // fallback.
  EXPECT_EQ(read_json_path_f32(p, "flag", 9), 9.0f);
  EXPECT_EQ(read_json_path_f32(p, "a.b", 9), 2.0f);
  EXPECT_EQ(read_json_path_f32(p, "a.c", 9), 9.0f);  // a dotted key is never looked up whole
  EXPECT_EQ(read_json_path_string(p, "n", "dflt"), "dflt");
  EXPECT_EQ(read_json_path_string(p, "depth", "dflt"), "0.25");

  // The common scale multiplies each axis, so x is 2 * 0.5 = 1 while y and z stay at 2. Rotation
  // is given in degrees and stored in radians.
  MeshTransform t = read_node_transform(
      mesh_test_node("primitiveMesh", R"({"scale":2,"scaleX":0.5,"rotationY":90,"translateZ":-3})"));
  EXPECT_EQ(t.scale, (Vec3{1.0f, 2.0f, 2.0f}));
  EXPECT_NEAR(t.rotation[1], 1.5707963f, 1e-6);
  EXPECT_EQ(t.translate, (Vec3{0, 0, -3}));
  // Negative and NaN scales both end at 0.0001, so no axis collapses to zero or flips.
  EXPECT_EQ(read_node_transform(mesh_test_node("primitiveMesh", R"({"scale":-1})")).scale,
            (Vec3{0.0001f, 0.0001f, 0.0001f}));
  EXPECT_EQ(read_node_transform(mesh_test_node("primitiveMesh", R"({"scale":"nan"})")).scale,
            (Vec3{0.0001f, 0.0001f, 0.0001f}));
}

TEST(SceneNodeMesh, SurfaceModifierSearch) {
  ScenePlanModifiers plan;
  plan.fields = {{"f-other", 2, 0, 1}, {"f1", 4, 7, 3}};
  // Neither entry may match n1: the first carries a false flag and the second targets n2. The
  // search therefore has to go on to the late operators.
  plan.operators = {{false, "normal", "n1", "f1", 5, 6}, {true, "normal", "n2", "f1", 5, 6}};
  plan.late_operators = {{true, "dispersionMap", "n1", "f1", 0.3f, 0.7f}};
  SurfaceModifier m = find_surface_modifier(plan, "n1");
  EXPECT_EQ(m.mode, 0.0f);  // an unknown type still carries the values and the field's codes
  EXPECT_EQ(m.values, (Vec2{0.3f, 0.7f}));
  EXPECT_EQ(m.channel, 3.0f);
  EXPECT_EQ(m.field_kind, 4);
  EXPECT_EQ(m.field_flag, 7);

  struct Case {
    std::string type;
    std::optional<std::string> field;
    float mode;
    std::uint8_t kind;
  } cases[] = {{"normal", "f1", 2, 4},       {"uvWarp", "f1", 4, 4},       {"refraction", "f1", 3, 4},
               {"displacement", "f1", 1, 4}, {"normal", "f-other", 0, 5}, {"normal", std::nullopt, 0, 5},
               {"normal", "nowhere", 0, 5}};
  for (const Case& c : cases) {
    // The late operator for n1 stays in the plan, so these rows also show the order of the search.
    // An unusable field gives kind 5, whereas the late entry would have given 4, so the first
    // matching operator ends the search even when its field is of no use.
    plan.operators = {{true, c.type, "n1", c.field, 1, 2}};
    SurfaceModifier got = find_surface_modifier(plan, "n1");
    EXPECT_EQ(got.mode, c.mode) << c.type;
    EXPECT_EQ(got.field_kind, c.kind) << c.type;
  }
  // With no operator for the node the values are 0 and 1 and the kind is 5, the same kind an
  // unusable field gives.
  SurfaceModifier none = find_surface_modifier(plan, "elsewhere");
  EXPECT_EQ(none.values, (Vec2{0, 1}));
  EXPECT_EQ(none.field_kind, 5);
}
