// Planning a 3D scene item: settings and tiers, the environment, node order and the camera, the
// node passes with their warnings, the transparent plan and the signature hashes.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "scene3d/scene_plan.hpp"
#include "utils/siphash.hpp"

namespace qv::scene3d {
namespace {

using document::Scene3DDescriptor;
using document::Scene3DNode;

// Parameters come as JSON text, so a test can give any shape, even a bare number such as `7` that
// is no object at all. The name field is left at its default; only order and the enabled flag
// decide where and whether the planner uses the node.
Scene3DNode node(std::string id, std::string kind, std::string type, std::string_view params = "{}",
                 std::int32_t order = 0, bool enabled = true) {
  Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.order = order;
  n.enabled = enabled;
  n.parameters = json::parse(params).value();
  return n;
}

// The camera goes in first, with order 0 and the id that camera_id names, so plans made from this
// scene carry no camera warning. Extra nodes therefore start at children[1], and the tests below
// index them on that basis.
Scene3DDescriptor with_camera(std::vector<Scene3DNode> more = {}) {
  Scene3DDescriptor s;
  s.id = "item";
  s.camera_id = "cam";
  s.children.push_back(node("cam", "camera", "orbitCamera"));
  for (auto& n : more) s.children.push_back(std::move(n));
  return s;
}

// The default 64 by 48 target keeps the planned field resolution at 64, which the field test
// relies on. Asset ids not listed here count as missing, so a test chooses its missing-asset
// warnings through this list.
Scene3DPlanContext context(std::uint32_t w = 64, std::uint32_t h = 48, std::vector<std::string> assets = {}) {
  Scene3DPlanContext c;
  c.width = w;
  c.height = h;
  c.known_asset_ids.insert(assets.begin(), assets.end());
  return c;
}

// Plans the children in the order the test lists them.
void in_list_order(Scene3DDescriptor& s) {
  // The planner sorts by order and breaks ties by id, so equal orders would put `blob` ahead of
  // `cells`. This overwrites the order passed to node() with the list index; the 1, 2, 3 written
  // in those lists only group the nodes for the reader. Call it after the last child is added.
  for (std::size_t i = 0; i < s.children.size(); ++i) s.children[i].order = std::int32_t(i);
}

// Warnings as "code:node:message" lines, so a table can state them whole.
std::vector<std::string> warnings(const Scene3DRenderPlan& p) {
  std::vector<std::string> out;
  // An absent node id prints as "-" while an empty one prints as nothing, so "7:-:" and "0::" are
  // different cases and both can be stated in a table.
  for (const auto& w : p.warnings)
    out.push_back(std::to_string(w.code) + ":" + w.node_id.value_or("-") + ":" + w.message);
  return out;
}

// Three scenes reach the same result by different ways: no nodes at all, a camera that is
// disabled, and a camera of a type the renderer does not take.
TEST(ScenePlan, NothingToLookThroughGivesTheTransparentPlanAfterTheSettingWarnings) {
  Scene3DDescriptor empty;
  // 3 is not one of the accepted counts 1, 2 and 4, so this scene raises a settings warning as
  // well, which shows that settings are checked before the camera is looked for.
  empty.render.msaa_samples = 3;
  Scene3DDescriptor disabled = with_camera();
  disabled.children[0].enabled = false;
  Scene3DDescriptor other_camera;
  other_camera.children.push_back(node("p", "camera", "perspectiveCamera"));
  // A mesh that could be drawn is added to show that drawables are left out too once there is no
  // camera to see them.
  other_camera.children.push_back(node("box", "object", "primitiveMesh"));

  const auto e = plan_scene3d_render(empty, context());
  EXPECT_EQ(warnings(e), (std::vector<std::string>{"9:-:unsupported MSAA sample count 3; using 1",
                                                   "1:-:scene has no enabled camera; rendering transparent"}));
  EXPECT_EQ(warnings(plan_scene3d_render(disabled, context())),
            (std::vector<std::string>{"1:-:scene has no enabled camera; rendering transparent"}));
  const auto o = plan_scene3d_render(other_camera, context());
  EXPECT_EQ(warnings(o), (std::vector<std::string>{
                             "8:p:camera node `perspectiveCamera` is stored for Scene3D planning, but the current "
                             "renderer supports orbitCamera",
                             "1:-:scene has no enabled camera; rendering transparent"}));
  for (const auto* p : {&e, &o}) {
    EXPECT_TRUE(p->transparent);
    EXPECT_FALSE(p->has_camera || p->has_drawables || p->has_fields_or_volumes || p->camera);
    EXPECT_TRUE(p->drawables.empty() && p->lights.empty());
    // The counts are unsigned, so a zero sum means that each of them is zero; one check covers all
    // three.
    EXPECT_EQ(p->drawable_count + p->camera_count + p->total_instances, 0u);
    // The early result must carry a hash of its own warnings, not a blank one, or a change in
    // those warnings would go unnoticed by whoever compares signatures.
    EXPECT_EQ(p->warnings_hash, hash_scene3d_warnings(p->warnings));
  }
  // The selected nodes still enter the signatures.
  EXPECT_NE(o.structure_hash, plan_scene3d_render(Scene3DDescriptor{}, context()).structure_hash);
}

// The tier sets the caps, the size sets the field resolution within them. The sample counts and
// the remaining settings are then tried one by one on the default tier.
TEST(ScenePlan, SettingsTiersAndCaps) {
  // Each row holds the inputs first and the expected settings after them. At 100 by 50 only
  // `quality` reaches 100, the longer side; the other tiers stay at 64, which is also what a 0 by
  // 0 size gives. At 5000 by 3000 each tier stops at its cap of 1024, 2048 or 4096. The row with
  // the largest 32-bit sizes makes sure the arithmetic does not wrap to a small resolution.
  struct Case {
    const char* tier;
    std::uint32_t w, h, resolution, octaves, instances, particles;
    // Tier code: 0, 1 and 2 in the order strict60, balanced, quality. The spelling must match
    // exactly, so `Quality` gets code 0 and the strict60 caps.
    std::uint8_t code;
  } cases[] = {
      {"strict60", 100, 50, 64, 5, 20000, 4096, 0},
      {"balanced", 100, 50, 64, 7, 50000, 12000, 1},
      {"quality", 100, 50, 100, 10, 150000, 40000, 2},
      {"Quality", 100, 50, 64, 5, 20000, 4096, 0},
      {"strict60", 5000, 3000, 1024, 5, 20000, 4096, 0},
      {"balanced", 5000, 3000, 2048, 7, 50000, 12000, 1},
      {"quality", 5000, 3000, 4096, 10, 150000, 40000, 2},
      {"quality", 0, 0, 64, 10, 150000, 40000, 2},
      {"quality", 4294967295u, 4294967295u, 4096, 10, 150000, 40000, 2},
  };
  for (const auto& c : cases) {
    Scene3DDescriptor s = with_camera();
    s.render.performance_tier = c.tier;
    const auto p = plan_scene3d_render(s, context(c.w, c.h));
    EXPECT_EQ(p.settings.tier, c.code) << c.tier;
    EXPECT_EQ(p.settings.field_resolution, c.resolution) << c.tier << " " << c.w;
    EXPECT_EQ(p.settings.max_octaves, c.octaves) << c.tier;
    EXPECT_EQ(p.settings.max_instances, c.instances) << c.tier;
    EXPECT_EQ(p.settings.max_particles, c.particles) << c.tier;
  }
  for (std::uint32_t samples : {0u, 1u, 2u, 3u, 4u, 8u}) {
    Scene3DDescriptor s = with_camera();
    s.render.msaa_samples = samples;
    const auto p = plan_scene3d_render(s, context());
    // 0, 3 and 8 all become 1, with one warning each. 8 does not drop to the nearest accepted
    // count, 4.
    const bool kept = samples == 1 || samples == 2 || samples == 4;
    EXPECT_EQ(p.settings.msaa_samples, kept ? samples : 1u);
    EXPECT_EQ(p.warnings.size(), kept ? 0u : 1u) << samples;
  }
  Scene3DDescriptor s = with_camera();
  // These values are all outside what the planner takes as written: 7.5 is cut to 5, `Depth` ends
  // as `beauty` and version 9 as 2. None of this raises a warning, unlike the sample count.
  s.render.exposure = 7.5f;
  s.render.tonemap = "ACES";
  s.render.output_pass = "Depth";
  s.render.pipeline_version = 9;
  auto p = plan_scene3d_render(s, context());
  EXPECT_EQ(p.settings.exposure, 5.0f);
  EXPECT_EQ(p.settings.tonemap, "aces");
  EXPECT_EQ(p.settings.output_pass, "beauty");
  EXPECT_EQ(p.settings.pipeline_version, 2u);
  // Two accepted lower-case names pass through unchanged, which shows that `aces` and `beauty`
  // above were not simply constant results.
  s.render.tonemap = "none";
  s.render.output_pass = "normals";
  p = plan_scene3d_render(s, context());
  EXPECT_EQ(p.settings.tonemap, "none");
  EXPECT_EQ(p.settings.output_pass, "normals");
}

// Angles wrap round the circle while offsets, intensities and heights are cut at their limits, so
// the two kinds must not share one helper.
TEST(ScenePlan, EnvironmentClampsAnglesAndPresets) {
  Scene3DDescriptor s = with_camera();
  // A reference into the scene, so the later change of the angle through it reaches the second
  // plan.
  auto& e = s.environment;
  e.gradient_angle = -90;
  e.environment_rotation = 370;
  e.gradient_offset = -3;
  e.ambient_intensity = 12;
  e.environment_intensity = -1;
  e.ground_height = 40;
  e.ground_shadow_opacity = 2;
  e.background = "Solid";
  e.ground_height_mode = "Manual";
  e.lighting_source = "lights";
  // The environment is taken out of the temporary plan by value, so it stays valid after that plan
  // is gone.
  auto p = plan_scene3d_render(s, context()).environment;
  // -90 + 360 = 270, and 370 - 360 = 10 on the next line.
  EXPECT_EQ(p.gradient_angle, 270.0f);
  EXPECT_EQ(p.environment_rotation, 10.0f);
  EXPECT_EQ(p.gradient_offset, -1.0f);
  EXPECT_EQ(p.ambient_intensity, 10.0f);
  EXPECT_EQ(p.environment_intensity, 0.0f);
  EXPECT_EQ(p.ground_height, 10.0f);
  EXPECT_EQ(p.ground_shadow_opacity, 1.0f);
  // The capitals in `Solid` and `Manual` make them unknown words, so each falls back to its
  // default without a warning.
  EXPECT_EQ(p.background, "transparent");
  EXPECT_EQ(p.ground_height_mode, "auto");
  EXPECT_EQ(p.lighting_source, "environment");
  // Two whole turns come back to 0, not to 360: the range is open at its upper end.
  e.gradient_angle = 720;
  EXPECT_EQ(plan_scene3d_render(s, context()).environment.gradient_angle, 0.0f);

  // A row states the preset and asset asked for, the assets that exist, and what must be planned.
  // A null warning stands for a plan with no warnings at all.
  struct Case {
    const char* preset;
    // An empty id counts as no asset, even in the row where the known ids contain an empty text;
    // the lookup must come after that test.
    std::optional<std::string> asset;
    std::vector<std::string> known;
    // An unknown preset such as `Neon_City` becomes `product_softbox` silently, while `custom`
    // without a usable asset gets the same preset with a warning.
    const char* planned;
    // The asset survives only with `custom`. `neon_city` drops a known `hdr1`, so a leftover id in
    // the scene does not enter the plan.
    std::optional<std::string> planned_asset;
    const char* warning;
  } cases[] = {
      {"custom", "hdr1", {"hdr1"}, "custom", "hdr1", nullptr},
      {"custom",
       "hdr1",
       {},
       "product_softbox",
       std::nullopt,
       "7:-:environment asset `hdr1` is missing; using product softbox"},
      {"custom",
       "",
       {""},
       "product_softbox",
       std::nullopt,
       "7:-:custom environment has no asset; using product softbox"},
      {"custom",
       std::nullopt,
       {},
       "product_softbox",
       std::nullopt,
       "7:-:custom environment has no asset; using product softbox"},
      {"neon_city", "hdr1", {"hdr1"}, "neon_city", std::nullopt, nullptr},
      {"neutral_studio", std::nullopt, {}, "neutral_studio", std::nullopt, nullptr},
      {"Neon_City", std::nullopt, {}, "product_softbox", std::nullopt, nullptr},
      {"", std::nullopt, {}, "product_softbox", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    Scene3DDescriptor item = with_camera();
    item.environment.environment_preset = c.preset;
    item.environment.environment_asset_id = c.asset;
    const auto plan = plan_scene3d_render(item, context(64, 48, c.known));
    EXPECT_EQ(plan.environment.environment_preset, c.planned) << c.preset;
    EXPECT_EQ(plan.environment.environment_asset_id, c.planned_asset) << c.preset;
    EXPECT_EQ(warnings(plan), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.preset;
  }
}

// Enabled cameras are ranked by order, then id. camera_id picks one of them, and if it matches
// none the first in rank is used with a warning.
TEST(ScenePlan, OrderAndCameraChoice) {
  Scene3DDescriptor s;
  s.id = "item";
  s.camera_id = "off";
  // `z` and `off` have the lowest orders but are disabled, so they must be neither chosen nor
  // counted. The three others tie at order 0 and are listed in reverse, so list position cannot
  // give the right answer by chance.
  s.children = {node("b", "camera", "orbitCamera", R"({"fov":0,"distance":-4})", 0),
                node("ab", "camera", "orbitCamera", R"({"fov":500,"yaw":"45","pitch":1e300})", 0),
                node("a", "camera", "orbitCamera", "{}", 0), node("z", "camera", "orbitCamera", "{}", -1, false),
                node("off", "camera", "orbitCamera", "{}", -5, false)};
  auto p = plan_scene3d_render(s, context());
  ASSERT_TRUE(p.camera);
  EXPECT_EQ(p.camera->id, "a") << "ties by id: a, ab, b";
  EXPECT_EQ(p.camera_count, 3u);
  EXPECT_EQ(warnings(p), (std::vector<std::string>{"0:off:cameraId `off` is missing or disabled; using `a`"}));
  s.camera_id = "ab";
  p = plan_scene3d_render(s, context());
  EXPECT_EQ(p.camera->id, "ab");
  EXPECT_TRUE(p.warnings.empty());
  // 500 is cut to the upper limit for the field of view; camera `b` below tries the lower one with
  // 0.
  EXPECT_EQ(p.camera->fov, 160.0f);
  EXPECT_EQ(p.camera->yaw, 0.0f) << "a numeric text is absent";
  EXPECT_EQ(p.camera->pitch, 0.0f) << "infinite as f32 is absent";
  s.camera_id = "b";
  p = plan_scene3d_render(s, context());
  EXPECT_EQ(p.camera->fov, 1.0f);
  // A negative distance ends at the small positive minimum, so the camera cannot sit on or behind
  // its target.
  EXPECT_EQ(p.camera->distance, 0.01f);
  EXPECT_TRUE(p.has_camera && !p.transparent);
  // An empty camera id is not taken as "no preference": it warns like any other id that matches
  // nothing, and the warning carries the empty id as its node, hence the two colons in a row.
  s.camera_id = "";
  EXPECT_EQ(warnings(plan_scene3d_render(s, context())),
            (std::vector<std::string>{"0::cameraId `` is missing or disabled; using `a`"}));
}

TEST(ScenePlan, MaterialsLightsAndDrawables) {
  // `m0` has a number for its parameters, so it must yield pure defaults, and `m1` pushes values
  // past their limits. The objects and lights mix accepted types, types that are known but not
  // rendered, and unknown ones.
  Scene3DDescriptor s = with_camera({
      node("m0", "material", "pbrMaterial", "7"),
      node("m1", "material", "pbrMaterial",
           R"({"ior":0.5,"attenuationDistance":0,"environmentStrength":5,"baseColor":"","roughness":-1})"),
      node("mx", "material", "toonMaterial"),
      node("off", "material", "pbrMaterial", "{}", 0, false),
      node("cells", "object", "cellSurface", R"({"instanceCount":1e9,"materialId":"off"})", 1),
      node("cells2", "object", "cellSurface", "{}", 1),
      node("plane", "object", "imagePlane", R"({"materialId":"","instanceCount":7})", 1),
      node("svg", "object", "svgMesh", R"({"assetId":"a1"})", 1),
      node("model", "object", "importedMesh", R"({"assetId":"a2","materialId":"m1"})", 1),
      node("blob", "object", "metaball", "{}", 1),
      node("sun", "light", "directionalLight",
           R"({"shadowBias":0,"shadowNormalBias":1,"intensity":-2,"castShadows":"false"})", 2),
      node("sun2", "light", "directionalLight", "{}", 2),
      node("bulb", "light", "pointLight", "{}", 2),
      node("spot", "light", "spotLight", "{}", 2),
  });
  // Raises the instance cap to 50000, the figure that the counts below rest on.
  s.render.performance_tier = "balanced";
  in_list_order(s);
  // Only `a2` exists, so `importedMesh` is planned and `svgMesh`, which asks for `a1`, is skipped.
  const auto p = plan_scene3d_render(s, context(64, 48, {"a2"}));
  // Of five material nodes only `m0` and `m1` remain: `toonMaterial` is unsupported and `off` is
  // disabled. No, the count is of what the planner keeps, in node order.
  ASSERT_EQ(p.materials.size(), 2u);
  const Scene3DPlanMaterial& d = p.materials[0];
  EXPECT_EQ(std::tuple(d.roughness, d.metallic, d.specular, d.opacity, d.transmission, d.ior, d.thickness),
            std::tuple(0.8f, 0.0f, 0.5f, 1.0f, 0.0f, 1.5f, 0.0f));
  EXPECT_EQ(std::tuple(d.attenuation_distance, d.dispersion, d.environment_strength, d.base_color, d.attenuation_color),
            std::tuple(20.0f, 0.0f, 1.0f, std::string("#ffffff"), std::string("#ffffff")));
  const Scene3DPlanMaterial& m = p.materials[1];
  // Values are cut at their limits: ior 0.5 to 1, distance 0 to 0.001, strength 5 to 3, roughness
  // -1 to 0. The empty base colour is a text all the same, so it stays empty and does not become
  // white.
  EXPECT_EQ(std::tuple(m.ior, m.attenuation_distance, m.environment_strength, m.base_color, m.roughness),
            std::tuple(1.0f, 0.001f, 3.0f, std::string(), 0.0f));

  ASSERT_EQ(p.drawables.size(), 4u) << "the svg mesh without its asset and the unknown type stay out";
  EXPECT_EQ(p.drawables[0].id, "cells");
  // One thousand million is cut to the tier cap and warned about. The drawable is planned even
  // though its type also gets the "stored for planning" warning.
  EXPECT_EQ(p.drawables[0].instance_count, 50000u);
  EXPECT_FALSE(p.drawables[0].material_id) << "a disabled material is not planned";
  // `cells2` gives no count and still gets 50000, without a clamp warning, since nothing it asked
  // for was reduced.
  EXPECT_EQ(p.drawables[1].instance_count, 50000u);
  // An `imagePlane` is planned as one instance whatever its parameters say; the 7 is ignored
  // without a warning.
  EXPECT_EQ(p.drawables[2].instance_count, 1u);
  // An empty materialId means none was chosen, so the default is used quietly. An id that names a
  // disabled material, as on `cells`, warns.
  EXPECT_TRUE(p.drawables[2].uses_default_material);
  EXPECT_EQ(p.drawables[3].material_id, "m1");
  EXPECT_FALSE(p.drawables[3].uses_default_material);
  // 50000 + 50000 + 1 + 1. The cap holds for each drawable, so the total may exceed it.
  EXPECT_EQ(p.total_instances, 100002u);
  EXPECT_EQ(p.drawable_count, 4u);
  EXPECT_TRUE(p.has_drawables);

  ASSERT_EQ(p.lights.size(), 2u);
  const Scene3DPlanLight& l = p.lights[0];
  // Biases of 0 and 1 move to the two ends 0.0025 and 0.05, and intensity -2 becomes 0.
  // castShadows holds the text "false", not a boolean, so it is ignored and the default true
  // stands.
  EXPECT_EQ(std::tuple(l.shadow_bias, l.shadow_normal_bias, l.intensity, l.cast_shadows),
            std::tuple(0.0025f, 0.05f, 0.0f, true));
  EXPECT_EQ(std::tuple(p.lights[1].yaw, p.lights[1].pitch, p.lights[1].shadow_softness),
            std::tuple(-35.0f, 35.0f, 0.55f));

  const std::string five = "imagePlane, primitiveMesh, textMesh, importedMesh, svgMesh";
  // The whole list is compared, so order matters too. For `cells` the missing material comes
  // first, then the clamp, then the type. `svg` gets only its missing-asset warning.
  EXPECT_EQ(
      warnings(p),
      (std::vector<std::string>{
          "8:mx:unsupported material node `toonMaterial`",
          "2:cells:materialId `off` is missing; using default material",
          "9:cells:object `cells` instance count was clamped by tier caps",
          "8:cells:object node `cellSurface` is stored for Scene3D planning, but the current renderer supports " + five,
          "8:cells2:object node `cellSurface` is stored for Scene3D planning, but the current renderer supports " +
              five,
          "6:svg:svgMesh `svg` is missing; skipping drawable",
          "8:blob:unsupported object node `metaball`",
          "8:bulb:light node `pointLight` is stored for Scene3D planning, but the current renderer supports "
          "directionalLight",
          "8:spot:unsupported light node `spotLight`",
      }));
}

// Operators refer to fields and targets by id, so this scene holds good, disabled and absent ones.
// The default strict60 tier applies: at most 5 octaves and 4096 particles.
TEST(ScenePlan, FieldsOperatorsAndVolumes) {
  Scene3DDescriptor s = with_camera({
      node("fbm", "field", "fbmField", "{}", 1),
      node("big", "field", "fbmField", R"({"octaves":12,"scale":-4,"flow":25,"seed":2.5})", 1),
      node("grid", "field", "gridField", R"({"output":"vector2","preset":"rings","channel":"alpha","octaves":6.5})", 1),
      node("grid2", "field", "gridField", R"({"output":"Vector2","octaves":-3,"iterations":"8","scale":0})", 1),
      node("img", "field", "imageField", R"({"source":"embeddedStack"})", 1),
      node("img2", "field", "imageField", R"({"source":""})", 1),
      node("map", "field", "importedMap", R"({"assetId":"m"})", 1),
      node("map2", "field", "importedMap", R"({"assetId":"known"})", 1),
      node("odd", "field", "voronoiField", "{}", 1),
      node("box", "object", "primitiveMesh", "{}", 2),
      node("hidden", "object", "primitiveMesh", "{}", 2, false),
      node("w1", "operator", "flowWarp", R"({"target":"scene","fieldId":"fbm"})", 3),
      node("w2", "operator", "flowWarp", R"({"target":"hidden","fieldId":"nope"})", 3),
      node("w3", "operator", "flowWarp", R"({"targetId":"box"})", 3),
      node("d1", "operator", "dispersionMap", R"({"target":"box","mode":"displacement","strength":20})", 3),
      node("d2", "operator", "dispersionMap", R"({"target":"","targetId":"box","mode":7})", 3),
      node("d3", "operator", "dispersionMap", "{}", 3),
      node("x", "operator", "twist", "{}", 3),
      node("c1", "volume", "cloudScatter", "{}", 4),
      node("c2", "volume", "cloudScatter", R"({"particleCount":100000})", 4),
      node("fog", "volume", "fogVolume", "{}", 4),
  });
  in_list_order(s);
  const auto p = plan_scene3d_render(s, context(64, 48, {"known"}));
  // Nine field nodes are listed; `voronoiField` is dropped with a warning, so the indices below
  // follow the list without it.
  ASSERT_EQ(p.fields.size(), 8u);
  const auto& f = p.fields[0];
  EXPECT_EQ(
      std::tuple(f.octaves, f.iterations, f.output, f.output_mode, f.preset, f.channel, f.source_kind),
      std::tuple(4u, 1u, std::string("scalar"), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0)));
  EXPECT_EQ(std::tuple(f.scale, f.seed, f.resolution, f.invert), std::tuple(3.0f, 1u, 64u, false));
  // Octaves 12 are cut to 5 and flow 25 to 10. Scale -4 turns into 4, so the sign is dropped
  // before the limit is applied, and seed 2.5 rounds up to 3.
  EXPECT_EQ(std::tuple(p.fields[1].octaves, p.fields[1].scale, p.fields[1].flow, p.fields[1].seed),
            std::tuple(5u, 4.0f, 10.0f, 3u));
  EXPECT_EQ(std::tuple(p.fields[2].octaves, p.fields[2].output_mode, p.fields[2].preset, p.fields[2].channel,
                       p.fields[2].source_kind),
            std::tuple(5u, std::uint8_t(3), std::uint8_t(4), std::uint8_t(4), std::uint8_t(2)))
      << "6.5 rounds to 7, then the strict60 cap";
  // Names of outputs are case-sensitive: `Vector2` gives mode 2 where `vector2` above gives 3.
  // Octaves -3 stop at 0, the text "8" is no number so iterations keep 1, and scale 0 is raised to
  // 0.001.
  EXPECT_EQ(std::tuple(p.fields[3].octaves, p.fields[3].iterations, p.fields[3].output_mode, p.fields[3].scale),
            std::tuple(0u, 1u, std::uint8_t(2), 0.001f));
  EXPECT_EQ(p.fields[4].source_kind, 4);
  EXPECT_EQ(p.fields[5].source_kind, 5);
  // A map whose asset is missing is still planned, with the same source kind as `gridField`; the
  // known asset on the next line gives 3.
  EXPECT_EQ(p.fields[6].source_kind, 2);
  EXPECT_EQ(p.fields[7].source_kind, 3);

  // `w1` is the only flowWarp with both a live target and a live field. `scene` is accepted as a
  // target though no node has that id.
  ASSERT_EQ(p.scene_hooks.size(), 1u);
  EXPECT_EQ(p.scene_hooks[0].id, "w1");
  ASSERT_EQ(p.displacement_hooks.size(), 1u);
  // The `displacement` mode sends `d1` to this list instead of the surface one, and its strength
  // 20 is cut to 10.
  EXPECT_EQ(p.displacement_hooks[0].strength, 10.0f);
  ASSERT_EQ(p.surface_hooks.size(), 1u);
  // An empty `target` gives way to `targetId`, and a mode that is no text gives way to `uvWarp`.
  EXPECT_EQ(std::tuple(p.surface_hooks[0].id, p.surface_hooks[0].mode, *p.surface_hooks[0].target),
            std::tuple(std::string("d2"), std::string("uvWarp"), std::string("box")));

  ASSERT_EQ(p.volumes.size(), 2u);
  EXPECT_EQ(p.volumes[0].particle_count, 1024u);
  EXPECT_EQ(p.volumes[1].particle_count, 4096u);
  // 1024 by default plus 4096 after the cut from 100000. The particle cap holds for each volume,
  // so the sum may pass it.
  EXPECT_EQ(p.total_particles, 5120u);
  EXPECT_TRUE(p.has_fields_or_volumes);
  EXPECT_EQ(
      std::tuple(p.field_count, p.volume_count, p.scene_hook_count, p.surface_hook_count, p.displacement_hook_count),
      std::tuple(8u, 2u, 1u, 1u, 1u));

  const std::string support = " is stored for Scene3D planning, but the current renderer supports imagePlane";
  // `hidden` exists but is disabled, so it is reported as missing. `w2` reports both its faults,
  // not just the first. A flowWarp that loses its hook gets no "stored for planning" line, while
  // `d3` gets one after its missing target.
  EXPECT_EQ(warnings(p), (std::vector<std::string>{
                             "9:big:field `big` was clamped by strict60 tier caps",
                             "9:grid:field `grid` was clamped by strict60 tier caps",
                             "5:map:imported map `map` is missing; using its built-in field preset",
                             "8:odd:unsupported field node `voronoiField`",
                             "8:w1:operator node `flowWarp`" + support,
                             "3:w2:operator target `hidden` is missing; disabling hook",
                             "4:w2:fieldId `nope` is missing; disabling hook",
                             "4:w3:flowWarp fieldId is missing; disabling hook",
                             "8:d1:operator node `dispersionMap`" + support,
                             "8:d2:operator node `dispersionMap`" + support,
                             "3:d3:operator target is missing; disabling hook",
                             "8:d3:operator node `dispersionMap`" + support,
                             "8:x:unsupported operator node `twist`",
                             "8:c1:volume node `cloudScatter`" + support,
                             "9:c2:volume `c2` particle count was clamped by tier caps",
                             "8:c2:volume node `cloudScatter`" + support,
                             "8:fog:unsupported volume node `fogVolume`",
                         }));
}

// Each hash must cover a fixed part of the plan: too little and a change is missed, too much and
// unrelated edits alter it. The expected hashes are rebuilt by hand, so a new field or width in
// the planner shows up here.
TEST(ScenePlan, SignaturesFollowTheirContents) {
  const Scene3DDescriptor base =
      with_camera({node("box", "object", "primitiveMesh", R"({"materialId":"m","b":1,"a":[2]})", 1),
                   node("m", "material", "pbrMaterial", "{}", 2), node("n", "field", "fbmField", R"({"seed":1})", 3)});
  const auto p = plan_scene3d_render(base, context());
  const auto again = plan_scene3d_render(base, context());
  EXPECT_EQ(std::tuple(p.structure_hash, p.resource_hash, p.shading_hash, p.warnings_hash),
            std::tuple(again.structure_hash, again.resource_hash, again.shading_hash, again.warnings_hash));

  // The structure hash byte for byte: item, camera id, tier, samples, then each node.
  SipHasher h = SipHasher::sip13();
  // The write order and integer widths are part of the result: a 32-bit value in place of a 64-bit
  // one gives other bytes and so another hash.
  h.write_text("item");
  h.write_text("cam");
  // The tier code, 0 for strict60, goes in as 64 bits, while the sample count after it takes 32.
  h.write_u64(0);
  h.write_u32(1);
  auto node_bytes = [&](const char* id, const char* kind, const char* type, std::int32_t order,
                        std::optional<std::string> material) {
    h.write_text(id);
    h.write_text(kind);
    h.write_text(type);
    h.write_u8(1);
    h.write_i32(order);
    // Four optional texts follow each node, each led by a 64-bit 1 or 0 for present or absent.
    // Only the first, the material id, is filled in this scene; the other three still write their
    // zeros.
    for (int i = 0; i < 4; ++i) {
      const bool present = i == 0 && material;
      h.write_u64(present ? 1 : 0);
      if (present) h.write_text(*material);
    }
  };
  // The nodes are written in planned order, 0 to 3. Only the box names a material.
  node_bytes("cam", "camera", "orbitCamera", 0, std::nullopt);
  node_bytes("box", "object", "primitiveMesh", 1, "m");
  node_bytes("m", "material", "pbrMaterial", 2, std::nullopt);
  node_bytes("n", "field", "fbmField", 3, std::nullopt);
  EXPECT_EQ(p.structure_hash, h.finish());

  // Parameters enter the shading hash as compact text in key order.
  SipHasher keys = SipHasher::sip13(), written = SipHasher::sip13();
  // The box's parameters are written as materialId, b, a in the source, so equal hashes prove that
  // the keys are sorted and the spaces left out.
  keys.write_text(R"({"a":[2],"b":1,"materialId":"m"})");
  hash_json_value_into(base.children[1].parameters, written);
  EXPECT_EQ(keys.finish(), written.finish());

  // Edits a copy of the base scene, plans it and tells which of the structure, resource and
  // shading hashes changed, in that order.
  auto changed = [&](auto edit) {
    Scene3DDescriptor s = base;
    edit(s);
    const auto q = plan_scene3d_render(s, context());
    return std::tuple(q.structure_hash != p.structure_hash, q.resource_hash != p.resource_hash,
                      q.shading_hash != p.shading_hash);
  };
  // A node's name is only a label and must leave all three hashes alone.
  EXPECT_EQ(changed([](auto& s) { s.children[1].name = "Box"; }), std::tuple(false, false, false));
  EXPECT_EQ(
      changed([](auto& s) { s.children[1].parameters = json::parse(R"({"materialId":"m","b":2,"a":[2]})").value(); }),
      std::tuple(false, false, true));
  EXPECT_EQ(changed([](auto& s) { s.children[3].parameters = json::parse(R"({"seed":2})").value(); }),
            std::tuple(false, true, true))
      << "a field's seed changes its content hash";
  // A node the planner has no use for still counts for structure and shading, but brings no
  // resource.
  EXPECT_EQ(changed([](auto& s) { s.children.push_back(node("g", "group", "folder", "{}", 9)); }),
            std::tuple(true, false, true));
  // The preset touches resources only, the gradient angle on the next line shading only; the two
  // must not be hashed together.
  EXPECT_EQ(changed([](auto& s) { s.environment.environment_preset = "neon_city"; }), std::tuple(false, true, false));
  EXPECT_EQ(changed([](auto& s) { s.environment.gradient_angle = 45; }), std::tuple(false, false, true));

  // Warnings hash over codes and node ids only.
  std::vector<Scene3DPlanWarning> a{{"one", "n", 3}, {"two", std::nullopt, 9}};
  std::vector<Scene3DPlanWarning> b{{"other words", "n", 3}, {"", std::nullopt, 9}};
  EXPECT_EQ(hash_scene3d_warnings(a), hash_scene3d_warnings(b));
  SipHasher w = SipHasher::sip13();
  // Each warning gives its code as 64 bits, then 1 and the node id, or 0 alone when there is none.
  w.write_u64(3);
  w.write_u64(1);
  w.write_text("n");
  w.write_u64(9);
  w.write_u64(0);
  EXPECT_EQ(hash_scene3d_warnings(a), w.finish());
  // An empty id writes a 1 and an empty text where an absent one writes 0, so the two must not
  // hash alike.
  b[1].node_id = "";
  EXPECT_NE(hash_scene3d_warnings(a), hash_scene3d_warnings(b));
}

}  // namespace
}  // namespace qv::scene3d
