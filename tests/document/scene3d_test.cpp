// 3D scene layers, their nodes, environment and render settings, as rows of the record runner.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "document/stack_item.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"
#include "utils/siphash.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Expected text is compared character for character, so key order and number spelling matter: a
// float prints as 0.0, while an integer such as msaaSamples prints without a point.
const std::string default_render =
    R"({"performanceTier":"strict60","pipelineVersion":2,"tonemap":"aces","exposure":0.0,"msaaSamples":1,"outputPass":"beauty"})";
// The environment text is cut into pieces that carry their own commas, so they join only in the
// order head, angles, lighting keys, tail. A piece on its own is not valid JSON.
const std::string env_head =
    R"({"background":"input","backgroundColor":"#000000","gradientColorA":"#10131a","gradientColorB":"#4b5870",)";
// EnvironmentAndRender searches the joined text for "90.0" and swaps the first match, so no
// earlier value may contain those characters.
const std::string env_angles =
    R"("gradientAngle":90.0,"gradientOffset":0.0,"ambientIntensity":0.85,"ambientColor":"#ffffff",)";
const std::string env_tail =
    R"("environmentIntensity":0.82,"environmentRotation":0.0,"groundShadowEnabled":false,"groundHeightMode":"auto",)"
    R"("groundHeight":0.0,"groundShadowOpacity":0.55,"groundShadowColor":"#000000"})";
// The break after environmentPreset is where an asset id is written when there is one. Without one
// the key is left out altogether rather than written as null.
const std::string default_env =
    env_head + env_angles + R"("lightingSource":"environment","environmentPreset":"product_softbox",)" + env_tail;

// Builds the smallest layer that reads in object form. The extra text goes in unchecked just
// before the closing brace, so it must be empty or start with a comma; repeating a key there, as
// with "id":"s2", makes a duplicate.
std::string scene(const std::string& extra) {
  return R"({"kind":"scene3d","id":"s1","name":"Scene","order":3,"cameraId":"cam")" + extra + "}";
}
// Expected output for what scene() builds, so the fixed values of the two must change together.
// Unset blendMode and opacity appear as null, but an unset mask, channelOpacity or locked has no
// key at all.
std::string scene_out(const std::string& children = "[]", const std::string& env = default_env) {
  return R"({"kind":"scene3d","id":"s1","name":"Scene","enabled":true,"order":3,"blendMode":null,"opacity":null,)"
         R"("collapsed":false,"cameraId":"cam","render":)" +
         default_render + R"(,"environment":)" + env + R"(,"children":)" + children + "}";
}

TEST(Scene3D, DefaultBlocks) {
  EXPECT_EQ(serialize_scene3d_environment(default_scene3d_environment()), default_env);
  EXPECT_EQ(serialize_scene3d_render_settings(default_scene3d_render_settings()), default_render);
  // Both calls add to the same object, under the keys "environment" and "render" that the last two
  // checks look up.
  json::Value::Object out;
  scene3d_environment_to_value(out, default_scene3d_environment());
  scene3d_render_settings_to_value(out, default_scene3d_render_settings());
  const std::string tree = json::to_compact(json::Value(out));
  // The tree holds doubles, so the 32-bit 0.85 shows its widened digits here, while the text
  // writer above prints the short 0.85.
  EXPECT_NE(tree.find(R"("ambientIntensity":0.8500000238418579)"), std::string::npos) << tree;
  // Reading the widened numbers back must give equal structs, which shows that narrowing to 32
  // bits loses nothing.
  EXPECT_EQ(*scene3d_environment_from_value(out["environment"]), default_scene3d_environment());
  EXPECT_EQ(*scene3d_render_settings_from_value(out["render"]), default_scene3d_render_settings());
}

TEST(Scene3D, Layer) {
  // The first child in the nodes row gives neither enabled nor parameters and has a stray "x"; it
  // must come out as enabled true, parameters null and no "x".
  const std::string node_out =
      R"({"id":"n1","kind":"camera","nodeType":"orbitCamera","name":"Cam","enabled":true,"order":0,"parameters":null})";
  // The replace call swaps exactly 41 characters, the length of the order, blendMode and opacity
  // run, so a change to that run needs a new count. In array form the tag is not counted: twelve
  // entries give eleven fields, and render, environment and children take their defaults. Eleven
  // entries give ten fields, which stops short of cameraId and fails with length 10. The order
  // 2147483648 is one past the largest i32, and 3.0 is refused although it is whole.
  run_rows<StackItem>({
      reads(scene(""), AllContexts, scene_out()),
      reads(R"({"kind":"scene3d","id":"s1","name":"Scene","order":-1,"cameraId":"cam","environment":{},"render":{},)"
            R"("locked":false,"blendMode":null,"opacity":1})",
            AllContexts,
            scene_out().replace(scene_out().find(R"("order":3,"blendMode":null,"opacity":null)"), 41,
                                R"("order":-1,"blendMode":null,"opacity":1.0)")),
      reads(
          scene(R"(,"locked":true,"collapsed":true,"enabled":false,"mask":{"id":"m"},"channelOpacity":{})"),
          AllContexts,
          R"({"kind":"scene3d","id":"s1","name":"Scene","enabled":false,"order":3,"blendMode":null,"opacity":null,)"
          R"("channelOpacity":{"red":1.0,"green":1.0,"blue":1.0,"alpha":1.0},"mask":{"id":"m","children":[],"source":"transparent",)"
          R"("interpretation":"luminance","output":{"semantic":"opacity"},"invert":false,"disabled":false},"collapsed":true,"locked":true,"cameraId":"cam","render":)" +
              default_render + R"(,"environment":)" + default_env + R"(,"children":[]})"),
      // Nodes: unknown kinds kept, unknown keys dropped, parameters kept as any value.
      reads(
          scene(R"(,"children":[{"id":"n1","kind":"camera","nodeType":"orbitCamera","name":"Cam","order":0,"x":1},)"
                R"({"id":"n2","kind":"nebula","nodeType":"cloud","name":"N","enabled":false,"order":1,"parameters":5},)"
                R"(["n3","light","pointLight","L",true,2,{"b":1,"a":[0.5]}]])"),
          AllContexts,
          scene_out(
              "[" + node_out +
              R"(,{"id":"n2","kind":"nebula","nodeType":"cloud","name":"N","enabled":false,"order":1,"parameters":5},)"
              R"({"id":"n3","kind":"light","nodeType":"pointLight","name":"L","enabled":true,"order":2,"parameters":{"a":[0.5],"b":1}}])")),
      reads(R"(["scene3d","s1","Scene",true,3,null,null,null,null,false,false,"cam"])", AllContexts, scene_out()),
      fails(R"(["scene3d","s1","Scene",true,3,null,null,null,null,false,false])", AllContexts,
            "invalid length 10, expected struct variant StackItem::Scene3D with 14 elements"),
      fails(R"({"kind":"scene3d","id":"s1","name":"Scene","order":3})", FromTree, "missing field `cameraId`"),
      fails(scene(R"(,"environment":null)"), AllContexts, "invalid type: null, expected struct Scene3DEnvironment"),
      fails(scene(R"(,"children":null)"), AllContexts, "invalid type: null, expected a sequence"),
      fails(R"({"kind":"scene3d","id":"s1","name":"Scene","order":3.0,"cameraId":"c"})", AllContexts,
            "invalid type: floating point `3.0`, expected i32"),
      fails(R"({"kind":"scene3d","id":"s1","name":"Scene","order":"3","cameraId":"c"})", AllContexts,
            "invalid type: string \"3\", expected i32"),
      fails(R"({"kind":"scene3d","id":"s1","name":"Scene","order":2147483648,"cameraId":"c"})", AllContexts,
            "invalid value: integer `2147483648`, expected i32"),
      fails(scene(R"(,"children":[{"id":"n","kind":"light","name":"L","order":0}])"), AllContexts,
            "missing field `nodeType`"),
      fails(scene(R"(,"children":[["n","light","pointLight","L",true]])"), AllContexts,
            "invalid length 5, expected struct Scene3DNode with 7 elements"),
      fails(scene(R"(,"id":"s2")"), FromText | FromBuffered, "duplicate field `id`"),
  });
}

TEST(Scene3D, EnvironmentAndRender) {
  // Same text as the default apart from the preset and the asset id, which sits between
  // environmentPreset and the tail.
  const std::string custom_env =
      env_head + env_angles +
      R"("lightingSource":"environment","environmentPreset":"custom","environmentAssetId":"hdr-7",)" + env_tail;
  // A key in the wrong case counts as unknown, so the bad value under "GradientAngle" is never
  // type-checked. An array fills fields from the front and leaves the rest at their defaults. The
  // struct has 19 fields, so the 20-entry array is one too long, and the message gives the length
  // received. In the duplicate row, column 30 is the closing quote of the second "background".
  run_rows<Scene3DEnvironment>({
      reads("{}", AllContexts, default_env),
      reads(R"({"environmentPreset":"custom","environmentAssetId":"hdr-7","GradientAngle":"x"})", AllContexts,
            custom_env),
      reads(R"({"environmentAssetId":null,"environmentAssetFilename":null})", AllContexts, default_env),
      reads(
          R"({"gradientAngle":45})", AllContexts,
          default_env.substr(0, default_env.find("90.0")) + "45.0" + default_env.substr(default_env.find("90.0") + 4)),
      reads(R"(["solid","#ff0000"])", AllContexts,
            R"({"background":"solid","backgroundColor":"#ff0000",)" +
                default_env.substr(default_env.find(R"("gradientColorA")"))),
      fails(R"({"gradientAngle":"45"})", FromTree, "invalid type: string \"45\", expected f32"),
      fails(R"({"groundShadowEnabled":null})", FromTree, "invalid type: null, expected a boolean"),
      fails(R"({"groundShadowEnabled":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"background":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"(["a","b","c","d",1,2,3,"e","f","g",null,null,4,5,false,"h",6,7,"i",8])", FromValue,
            "invalid length 20, expected fewer elements in array"),
      fails(R"({"background":"a","background":"b"})", FromText, "duplicate field `background` at line 1 column 30"),
  });
  // Stops right after the tonemap key, so a row supplies that value and the rest of the object.
  const std::string render_head = R"({"performanceTier":"strict60","pipelineVersion":2,"tonemap":)";
  // A sample count of 3 is kept as read, with no rounding to a power of two. The limits tried are
  // those of u32: -1 is below the range and 4294967296 is one above it. The seven-entry array has
  // one entry more than the struct has fields.
  run_rows<Scene3DRenderSettings>({
      reads("{}", AllContexts, default_render),
      reads(R"({"msaaSamples":3,"tonemap":"filmic","extra":true})", AllContexts,
            render_head + R"("filmic","exposure":0.0,"msaaSamples":3,"outputPass":"beauty"})"),
      reads(R"({"msaaSamples":4})", AllContexts,
            render_head + R"("aces","exposure":0.0,"msaaSamples":4,"outputPass":"beauty"})"),
      fails(R"({"msaaSamples":4.0})", FromTree, "invalid type: floating point `4.0`, expected u32"),
      fails(R"({"msaaSamples":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"msaaSamples":4294967296})", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails(R"(["quality",2,"aces",0,1,"beauty",7])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
}

TEST(Scene3D, NodesFromValue) {
  auto nodes = scene3d_nodes_from_value(
      *json::parse(R"([{"id":"n","kind":"object","nodeType":"imagePlane","name":"I","order":4}])"));
  // These two assertions stop the test before the code below dereferences a failed result or
  // indexes an empty list.
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].order, 4);
  EXPECT_TRUE((*nodes)[0].enabled);
  EXPECT_TRUE((*nodes)[0].parameters.is_null());
  EXPECT_EQ(scene3d_nodes_from_value(json::Value(5.0)).error().message,
            "invalid type: floating point `5.0`, expected a sequence");
}

// The planner returns the plan but appends its warnings to a list passed in, so the two are kept
// together for the checks.
struct Planned {
  Scene3DObjectPlan plan;
  std::vector<Scene3DPlanWarning> warnings;
};

// Plans one object node with the fixed id n1 against two known materials, wood and steel. The
// parse result is dereferenced unchecked, so the parameters must be valid JSON; "null" stands for
// a node without parameters.
Planned plan_object(const std::string& node_type, const std::string& parameters, std::uint32_t cap = 1024) {
  Scene3DNode node;
  node.id = "n1";
  node.kind = "object";
  node.node_type = node_type;
  node.parameters = *json::parse(parameters);
  Planned p;
  p.plan = plan_scene3d_object(node, {"wood", "steel"}, cap, p.warnings);
  return p;
}

TEST(Scene3DObjectPlan, MaterialInstancesAndShadows) {
  // Null parameters are accepted and give the defaults: no material id, one instance, both shadows
  // on and no warning.
  const Planned bare = plan_object("textMesh", "null");
  EXPECT_EQ(bare.plan.id, "n1");
  EXPECT_EQ(bare.plan.node_type, "textMesh");
  EXPECT_FALSE(bare.plan.material_id);
  EXPECT_TRUE(bare.plan.uses_default_material);
  EXPECT_EQ(bare.plan.instance_count, 1u);
  EXPECT_TRUE(bare.plan.cast_shadow && bare.plan.receive_shadow);
  EXPECT_TRUE(bare.warnings.empty());

  // A shadow flag counts only when it is a boolean. The false turns casting off, while the text
  // "no" is ignored and receiving stays on, without a warning.
  const Planned found = plan_object("svgMesh", R"({"materialId":"wood","castShadow":false,"receiveShadow":"no"})");
  EXPECT_EQ(found.plan.material_id, "wood");
  EXPECT_FALSE(found.plan.uses_default_material);
  EXPECT_FALSE(found.plan.cast_shadow);
  EXPECT_TRUE(found.plan.receive_shadow);
  EXPECT_TRUE(found.warnings.empty());

  // Material ids match by exact case, so "Wood" is not "wood": the plan falls back to the default
  // material and warns. The number 0 does not count as false, so the shadow stays on.
  const Planned missing = plan_object("imagePlane", R"({"materialId":"Wood","castShadow":0})");
  EXPECT_FALSE(missing.plan.material_id);
  EXPECT_TRUE(missing.plan.uses_default_material);
  EXPECT_TRUE(missing.plan.cast_shadow);
  ASSERT_EQ(missing.warnings.size(), 1u);
  EXPECT_EQ(missing.warnings[0].message, "materialId `Wood` is missing; using default material");
  EXPECT_EQ(missing.warnings[0].node_id, "n1");
  EXPECT_EQ(missing.warnings[0].code, 2);

  // An empty id, an id that is not text and parameters that are not an object all mean that no
  // material was asked for, so unlike an unknown id they raise no warning.
  for (const char* absent : {R"({"materialId":""})", R"({"materialId":7})", "[]"}) {
    const Planned p = plan_object("imagePlane", absent);
    EXPECT_FALSE(p.plan.material_id) << absent;
    EXPECT_TRUE(p.warnings.empty()) << absent;
  }

  // For cellSurface a missing or non-numeric count takes the cap itself, without a warning: "5"
  // under a cap of 64 gives 64. Negative counts become 0 and 2.5 rounds to 3. The 1e12 row ends at
  // the largest u32 and, with the cap equal to that, reports no clamp. A primitiveMesh ignores
  // instanceCount and starts from 1, so a cap of 0 lowers it to 0 with a warning.
  struct Case {
    const char* node_type;
    const char* parameters;
    std::uint32_t cap;
    std::uint32_t count;
    bool clamped;
  } cases[] = {
      {"cellSurface", R"({"instanceCount":5000})", 1024, 1024, true},
      {"cellSurface", "{}", 1024, 1024, false},
      {"cellSurface", R"({"instanceCount":"5"})", 64, 64, false},
      {"cellSurface", R"({"instanceCount":-3})", 1024, 0, false},
      {"cellSurface", R"({"instanceCount":2.5})", 1024, 3, false},
      {"cellSurface", R"({"instanceCount":1e12})", 4294967295u, 4294967295u, false},
      {"primitiveMesh", R"({"instanceCount":50})", 1024, 1, false},
      {"primitiveMesh", "{}", 0, 0, true},
  };
  for (const auto& c : cases) {
    const Planned p = plan_object(c.node_type, c.parameters, c.cap);
    EXPECT_EQ(p.plan.instance_count, c.count) << c.node_type << " " << c.parameters;
    // An assertion rather than an expectation, because the checks below index the first warning.
    ASSERT_EQ(p.warnings.size(), c.clamped ? 1u : 0u) << c.node_type << " " << c.parameters;
    if (c.clamped) {
      EXPECT_EQ(p.warnings[0].message, "object `n1` instance count was clamped by tier caps");
      EXPECT_EQ(p.warnings[0].code, 9);
      EXPECT_EQ(p.warnings[0].node_id, "n1");
    }
  }
}

// The key over the mesh inputs, byte for byte: id, node type, material presence, count, the four
// texts and the subdivisions.
TEST(Scene3DObjectPlan, MeshKey) {
  SipHasher h = SipHasher::sip13();
  // Adds raw bytes with no length or separator, so the test must write each end mark itself.
  auto bytes = [&](std::string_view b) { h.write(b.data(), b.size()); };
  // A text is closed by one 0xff byte, a value that cannot occur in UTF-8, so the end of the id
  // cannot be mistaken for part of the node type.
  bytes(
      "n1\xff"
      "textMesh\xff");
  // Eight zero bytes say that there is no material. The length is given because a view made from a
  // plain literal would stop at the first zero byte and be empty.
  bytes(std::string_view("\0\0\0\0\0\0\0\0", 8));
  // The instance count 1 as four bytes, lowest byte first.
  bytes(std::string_view("\1\0\0\0", 4));
  // The four texts are empty here, so what remains of them is their four end marks.
  bytes("\xff\xff\xff\xff");
  // The subdivisions come last, again as four bytes with the lowest first; a textMesh without
  // parameters has 1.
  bytes(std::string_view("\1\0\0\0", 4));
  EXPECT_EQ(plan_object("textMesh", "null").plan.mesh_key, h.finish());

  auto key = [](const char* parameters) { return plan_object("cellSurface", parameters).plan.mesh_key; };
  // Subdivisions are rounded before hashing, so 3.7 and 4 share a key. The text "8" is not a
  // number and gives the same key as a missing value.
  EXPECT_EQ(key(R"({"subdivisions":3.7})"), key(R"({"subdivisions":4})"));
  EXPECT_EQ(key("{}"), key(R"({"subdivisions":"8"})"));
  EXPECT_NE(key("{}"), key(R"({"subdivisions":4})"));
  // Shadow flags leave the key unchanged, while a different known material changes it.
  EXPECT_EQ(key(R"({"castShadow":false})"), key(R"({"castShadow":true})"));
  EXPECT_NE(key(R"({"materialId":"wood"})"), key(R"({"materialId":"steel"})"));
  // Adjacent texts cannot run into each other.
  EXPECT_NE(key(R"({"cellShape":"ab","primitive":""})"), key(R"({"cellShape":"a","primitive":"b"})"));
  // Two separate plans of the same input must agree, so the key may not depend on addresses or on
  // earlier calls.
  EXPECT_EQ(key(R"({"text":"Hi"})"), key(R"({"text":"Hi"})"));
}

}  // namespace
}  // namespace qv::document
