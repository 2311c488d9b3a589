/*
 * Describes the JSON of a 3D scene layer's environment, render settings and nodes, and plans
 * single object nodes for drawing. The three tables drive the readers, the compact writers and the
 * functions that place a block in a larger object. Planning works on a node's loose `parameters`,
 * where small helpers turn an absent or wrongly typed member into a fallback. It settles the
 * material and the instance count first and hashes those settled values into the mesh key last, so
 * the order of these steps matters. Problems are added to the caller's warning list and never stop
 * the plan.
 */
#include "document/scene3d.hpp"

#include <algorithm>

#include "json/from_value.hpp"
#include "json/lenient.hpp"
#include "json/record.hpp"
#include "utils/siphash.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const Scene3DEnvironment*) {
  using E = Scene3DEnvironment;
  // Every field may be left out, and the struct's initial values then stand in. All but the two
  // asset fields are written even at their defaults, so leaving out `gradientAngle` and sending 90
  // give the same text. That text is part of the render-cache key: reordering entries or omitting
  // defaults would change the key for unchanged scenes.
  static const RecordDesc d =
      record<E>("Scene3DEnvironment",
                {
                    field<&E::background>("background").defaulted(),
                    field<&E::background_color>("backgroundColor").defaulted(),
                    field<&E::gradient_color_a>("gradientColorA").defaulted(),
                    field<&E::gradient_color_b>("gradientColorB").defaulted(),
                    field<&E::gradient_angle>("gradientAngle").defaulted(),
                    field<&E::gradient_offset>("gradientOffset").defaulted(),
                    field<&E::ambient_intensity>("ambientIntensity").defaulted(),
                    field<&E::ambient_color>("ambientColor").defaulted(),
                    field<&E::lighting_source>("lightingSource").defaulted(),
                    field<&E::environment_preset>("environmentPreset").defaulted(),
                    field<&E::environment_asset_id>("environmentAssetId").defaulted().omit_if_none(),
                    field<&E::environment_asset_filename>("environmentAssetFilename").defaulted().omit_if_none(),
                    field<&E::environment_intensity>("environmentIntensity").defaulted(),
                    field<&E::environment_rotation>("environmentRotation").defaulted(),
                    field<&E::ground_shadow_enabled>("groundShadowEnabled").defaulted(),
                    field<&E::ground_height_mode>("groundHeightMode").defaulted(),
                    field<&E::ground_height>("groundHeight").defaulted(),
                    field<&E::ground_shadow_opacity>("groundShadowOpacity").defaulted(),
                    field<&E::ground_shadow_color>("groundShadowColor").defaulted(),
                });
  return d;
}

const RecordDesc& record_desc(const Scene3DRenderSettings*) {
  using R = Scene3DRenderSettings;
  // All six settings are always written, so the cache key also reflects the defaults. Changing an
  // initial value in the struct therefore changes the text of scenes that never set that field.
  static const RecordDesc d =
      record<R>("Scene3DRenderSettings", {
                                             field<&R::performance_tier>("performanceTier").defaulted(),
                                             field<&R::pipeline_version>("pipelineVersion").defaulted(),
                                             field<&R::tonemap>("tonemap").defaulted(),
                                             field<&R::exposure>("exposure").defaulted(),
                                             field<&R::msaa_samples>("msaaSamples").defaulted(),
                                             field<&R::output_pass>("outputPass").defaulted(),
                                         });
  return d;
}

const RecordDesc& record_desc(const Scene3DNode*) {
  using N = Scene3DNode;
  // `parameters` may be missing, so code that reads it can't count on an object and has to check
  // first, as `parameter` does below.
  static const RecordDesc d = record<N>("Scene3DNode", {
                                                           field<&N::id>("id"),
                                                           field<&N::kind>("kind"),
                                                           field<&N::node_type>("nodeType"),
                                                           field<&N::name>("name"),
                                                           field<&N::enabled>("enabled").defaulted(),
                                                           field<&N::order>("order"),
                                                           field<&N::parameters>("parameters").defaulted(),
                                                       });
  return d;
}

// Both defaults come straight from the member initializers, which are the single place to change
// them.
Scene3DEnvironment default_scene3d_environment() { return {}; }
Scene3DRenderSettings default_scene3d_render_settings() { return {}; }

Result<Scene3DEnvironment, JsonError> scene3d_environment_from_value(const Value& v) {
  return from_value<Scene3DEnvironment>(v);
}
Result<Scene3DRenderSettings, JsonError> scene3d_render_settings_from_value(const Value& v) {
  return from_value<Scene3DRenderSettings>(v);
}
// The nodes are not sorted by their `order` field here, and repeated ids are not looked for.
Result<std::vector<Scene3DNode>, JsonError> scene3d_nodes_from_value(const Value& v) {
  return from_value<std::vector<Scene3DNode>>(v);
}

std::string serialize_scene3d_environment(const Scene3DEnvironment& e) { return to_compact(e); }
std::string serialize_scene3d_render_settings(const Scene3DRenderSettings& r) { return to_compact(r); }

// Replaces an "environment" member already in `out`. This key and "render" below are the ones the
// scene layer's own record uses, so they have to change together.
void scene3d_environment_to_value(Value::Object& out, const Scene3DEnvironment& e) {
  out.insert_or_assign("environment", to_value(e));
}
void scene3d_render_settings_to_value(Value::Object& out, const Scene3DRenderSettings& r) {
  out.insert_or_assign("render", to_value(r));
}

namespace {

// The result points into `parameters` and is valid only while that value lives unchanged. Null
// stands both for a missing key and for parameters that are not an object.
const Value* parameter(const Value& parameters, std::string_view key) {
  return parameters.is_object() ? parameters.find(key) : nullptr;
}

// A count parameter: any number, rounded half away from zero and held to the u32 range.
std::optional<std::uint32_t> count_parameter(const Value& parameters, std::string_view key) {
  const Value* v = parameter(parameters, key);
  if (!v || !v->is_number()) return std::nullopt;
  // The number check above is what permits dereferencing without a test. For example, 2.5 gives 3
  // and -4 gives 0.
  return *deserialize_rounded_u32(*v);
}

bool flag_parameter(const Value& parameters, std::string_view key) {
  const Value* v = parameter(parameters, key);
  // Only a JSON false turns the flag off. A missing key, a number or a text such as "false" leaves
  // it on.
  return !v || v->as_bool().value_or(true);
}

}  // namespace

Scene3DObjectPlan plan_scene3d_object(const Scene3DNode& node, const std::set<std::string, std::less<>>& material_ids,
                                      std::uint32_t instance_cap, std::vector<Scene3DPlanWarning>& warnings) {
  const Value& p = node.parameters;
  Scene3DObjectPlan plan;
  plan.id = node.id;
  plan.node_type = node.node_type;

  // An absent, empty or non-text `materialId` means the default material and gives no warning.
  // Only a non-empty id that is not among the scene's materials is reported.
  if (const Value* m = parameter(p, "materialId"); m && m->as_string() && !m->as_string()->empty()) {
    if (material_ids.contains(*m->as_string()))
      plan.material_id = *m->as_string();
    else
      warnings.push_back({"materialId `" + *m->as_string() + "` is missing; using default material", node.id,
                          kScene3DMissingMaterial});
  }
  // Taken from the resolved id, so a material that was asked for but not found also counts as
  // default.
  plan.uses_default_material = !plan.material_id;

  // Only a cell surface asks for a number of instances (all the cap allows unless it says);
  // every other object is drawn once.
  const std::uint32_t requested =
      node.node_type == "cellSurface" ? count_parameter(p, "instanceCount").value_or(instance_cap) : 1;
  // With a cap of 1000, a cell surface asking for 5000 gets 1000 and a warning, while one that
  // names no count gets 1000 without a warning. A cap of 0 brings even an ordinary object from 1
  // down to 0, with a warning.
  plan.instance_count = std::min(requested, instance_cap);
  if (requested > instance_cap)
    warnings.push_back({"object `" + node.id + "` instance count was clamped by tier caps", node.id, kScene3DTierCap});

  plan.cast_shadow = flag_parameter(p, "castShadow");
  plan.receive_shadow = flag_parameter(p, "receiveShadow");

  // The key covers the node's id, so two nodes with equal geometry still get different keys. It
  // uses the clamped count: under a cap of 1000, requests for 1000 and 5000 on the same node hash
  // alike. Shadow flags are left out, so switching them keeps the key.
  SipHasher h = SipHasher::sip13();
  h.write_text(node.id);
  h.write_text(node.node_type);
  // The 1 or 0 says whether a material text follows, which keeps the input of a node with a
  // material distinct from that of one without.
  h.write_u64(plan.material_id ? 1 : 0);
  if (plan.material_id) h.write_text(*plan.material_id);
  h.write_u32(plan.instance_count);
  // Each key writes a text even when it is absent or not a text, so the later ones keep their
  // place. A new parameter that shapes the mesh has to be hashed too, or changing it would leave
  // the key as it was.
  for (const char* key : {"cellShape", "primitive", "text", "assetId"}) {
    const Value* v = parameter(p, key);
    h.write_text(v && v->as_string() ? std::string_view(*v->as_string()) : std::string_view());
  }
  // An absent value hashes as 1, the same as an explicit 1 or a 1.4 that rounds to it.
  h.write_u32(count_parameter(p, "subdivisions").value_or(1));
  plan.mesh_key = h.finish();
  return plan;
}

}  // namespace qv::document
