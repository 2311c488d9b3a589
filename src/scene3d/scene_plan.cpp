/*
 * Turns a scene description into a render plan: checked settings, environment, one camera, and
 * lists of materials, fields, drawables, lights, operator hooks and volumes. Enabled nodes are
 * sorted once, then walked once per kind, in an order that lets later kinds check references to
 * earlier ones. Problems do not stop planning; they become warnings, and the value is clamped,
 * replaced or the node left out. Without a usable camera the plan is marked transparent. Every
 * path ends in the same finishing step, which hashes and counts the completed lists, so nothing it
 * covers may be added afterwards.
 */
#include "scene3d/scene_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "json/text.hpp"
#include "scene3d/environment.hpp"
#include "state/asset_store.hpp"
#include "utils/siphash.hpp"

namespace qv::scene3d {

namespace {

using document::Scene3DNode;
using json::Value;

// These codes go into the warnings and from there into the warnings hash, so renumbering one
// changes that hash for the same scene.
constexpr std::uint8_t kCameraChoice = 0, kNoCamera = 1, kOperatorTarget = 3, kOperatorField = 4, kImportedMapAsset = 5,
                       kDrawableAsset = 6, kEnvironmentAsset = 7, kUnsupported = 8;

// Parameters are read strictly: a value of another JSON type counts as absent.
const Value* parameter(const Scene3DNode& node, std::string_view key) {
  // Parameters that are not a JSON object act like an empty one, so the readers below fall back to
  // their defaults.
  return node.parameters.is_object() ? node.parameters.find(key) : nullptr;
}

std::optional<float> number(const Scene3DNode& node, std::string_view key) {
  const Value* v = parameter(node, key);
  if (!v || !v->is_number()) return std::nullopt;
  // The finite test comes after narrowing: 1e300 is a finite double but too large for a float, so
  // it counts as absent.
  const float f = float(*v->as_f64());
  return std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
}
float number_or(const Scene3DNode& node, std::string_view key, float fallback) {
  return number(node, key).value_or(fallback);
}
// The fallback is returned as given; the range is applied to a value found in the node.
float clamped(const Scene3DNode& node, std::string_view key, float fallback, float lo, float hi) {
  const auto v = number(node, key);
  return v ? std::clamp(*v, lo, hi) : fallback;
}

// Reads a whole number and saturates instead of wrapping: -3 gives 0, 2.5 gives 3 and 5000000000
// gives 4294967295. NaN and infinity count as absent.
std::optional<std::uint32_t> count(const Scene3DNode& node, std::string_view key) {
  constexpr double kMax = 4294967295.0;
  const Value* v = parameter(node, key);
  if (!v) return std::nullopt;
  if (v->is_u64()) return std::uint32_t(std::min<std::uint64_t>(*v->as_u64(), 4294967295u));
  if (v->is_i64()) return std::uint32_t(std::clamp<std::int64_t>(*v->as_i64(), 0, 4294967295));
  if (!v->is_f64() || !std::isfinite(*v->as_f64())) return std::nullopt;
  return std::uint32_t(std::clamp(std::round(*v->as_f64()), 0.0, kMax));  // half away from zero
}

std::optional<std::string> text(const Scene3DNode& node, std::string_view key) {
  const Value* v = parameter(node, key);
  return v && v->as_string() ? std::optional<std::string>(*v->as_string()) : std::nullopt;
}
// For references to other nodes or fields, where an empty string means that none is set.
std::optional<std::string> non_empty_text(const Scene3DNode& node, std::string_view key) {
  auto t = text(node, key);
  return t && !t->empty() ? t : std::nullopt;
}

bool flag_or(const Scene3DNode& node, std::string_view key, bool fallback) {
  const Value* v = parameter(node, key);
  return v && v->as_bool() ? *v->as_bool() : fallback;
}

// The leading mark tells an absent text from an empty one, which would otherwise be hard to tell
// apart in the hash input.
void write_optional_text(SipHasher& h, const std::optional<std::string>& t) {
  h.write_u64(t ? 1 : 0);
  if (t) h.write_text(*t);
}

// std::fmod keeps the sign of its argument: -90 stays -90 and becomes 270, while 450 gives 90.
float degrees_0_360(float v) {
  const float r = std::fmod(v, 360.0f);
  return r < 0 ? r + 360.0f : r;
}

// Reports a node the planner knows but the renderer does not fully support. It only adds the
// warning; whether the node still enters the plan is up to the caller.
void push_support_warning(std::vector<Scene3DPlanWarning>& warnings, const Scene3DNode& node, std::string_view list) {
  warnings.push_back({node.kind + " node `" + node.node_type +
                          "` is stored for Scene3D planning, but the current renderer supports " + std::string(list),
                      node.id, kUnsupported});
}

void push_node_warning(std::vector<Scene3DPlanWarning>& warnings, const Scene3DNode& node, std::string message,
                       std::uint8_t code) {
  warnings.push_back({std::move(message), node.id, code});
}

const char* tier_name(std::uint8_t tier) { return tier == 2 ? "quality" : tier == 1 ? "balanced" : "strict60"; }

Scene3DPlanSettings plan_settings(const document::Scene3DRenderSettings& r, std::uint32_t width, std::uint32_t height,
                                  std::vector<Scene3DPlanWarning>& warnings) {
  Scene3DPlanSettings s;
  s.tier = scene3d_tier(r.performance_tier);
  // Held in 64 bits so that doubling the side for the highest tier cannot wrap.
  const std::uint64_t side = std::min(width, height);
  struct Caps {
    std::uint32_t octaves, iterations, instances, particles;
  };
  // Indexed by the tier number, so the rows must stay in the order strict60, balanced, quality.
  static constexpr Caps kCaps[] = {{5, 4, 20000, 4096}, {7, 8, 50000, 12000}, {10, 16, 150000, 40000}};
  const Caps& caps = kCaps[s.tier];
  s.max_octaves = caps.octaves;
  s.max_iterations = caps.iterations;
  s.max_instances = caps.instances;
  s.max_particles = caps.particles;
  // The shorter render side sets the field size. At 1920 x 1080 the tiers give 540, 1080 and 2160.
  s.field_resolution =
      std::uint32_t(s.tier == 0   ? std::clamp<std::uint64_t>(side / 2, 64, 1024)
                    : s.tier == 1 ? std::clamp<std::uint64_t>(side, 64, 2048)
                                  : std::clamp<std::uint64_t>(2 * std::max<std::uint64_t>(side, 1), 64, 4096));
  // Unknown names are not reported: another tone map becomes "aces" and another output pass
  // "beauty".
  s.tonemap = r.tonemap == "none" ? "none" : "aces";
  s.output_pass = r.output_pass == "depth" || r.output_pass == "normals" ? r.output_pass : "beauty";
  s.exposure = std::clamp(r.exposure, -5.0f, 5.0f);
  if (r.msaa_samples == 1 || r.msaa_samples == 2 || r.msaa_samples == 4) {
    s.msaa_samples = r.msaa_samples;
  } else {
    // The plan's sample count keeps its initial value here, and the warning has no node id because
    // the setting belongs to the scene.
    warnings.push_back(
        {"unsupported MSAA sample count " + std::to_string(r.msaa_samples) + "; using 1", std::nullopt, 9});
  }
  return s;
}

// Copies the environment with its numbers brought into range. Colours pass through as text,
// unchecked.
Scene3DPlanEnvironment plan_environment(const document::Scene3DEnvironment& e, const Scene3DPlanContext& context,
                                        std::vector<Scene3DPlanWarning>& warnings) {
  Scene3DPlanEnvironment p;
  const std::string_view bg = e.background;
  // An unknown background becomes "transparent" without a warning.
  p.background =
      bg == "solid" || bg == "input" || bg == "gradient" || bg == "environment" ? e.background : "transparent";
  p.background_color = e.background_color;
  p.gradient_color_a = e.gradient_color_a;
  p.gradient_color_b = e.gradient_color_b;
  p.ambient_color = e.ambient_color;
  p.ground_height_mode = e.ground_height_mode == "manual" ? "manual" : "auto";
  p.ground_shadow_color = e.ground_shadow_color;
  p.gradient_angle = degrees_0_360(e.gradient_angle);
  p.gradient_offset = std::clamp(e.gradient_offset, -1.0f, 1.0f);
  p.ambient_intensity = std::clamp(e.ambient_intensity, 0.0f, 10.0f);
  p.environment_intensity = std::clamp(e.environment_intensity, 0.0f, 8.0f);
  p.environment_rotation = degrees_0_360(e.environment_rotation);
  p.ground_height = std::clamp(e.ground_height, -10.0f, 10.0f);
  p.ground_shadow_opacity = std::clamp(e.ground_shadow_opacity, 0.0f, 1.0f);
  p.ground_shadow_enabled = e.ground_shadow_enabled;
  // "custom" reaches the plan only together with a known asset id. Otherwise a warning is added
  // and the plan's default preset stays; an unknown preset name also keeps that default, but
  // silently.
  if (e.environment_preset == "custom") {
    const std::string id = e.environment_asset_id.value_or("");
    if (id.empty()) {
      warnings.push_back({"custom environment has no asset; using product softbox", std::nullopt, kEnvironmentAsset});
    } else if (!context.known_asset_ids.contains(id)) {
      warnings.push_back(
          {"environment asset `" + id + "` is missing; using product softbox", std::nullopt, kEnvironmentAsset});
    } else {
      p.environment_preset = "custom";
      p.environment_asset_id = id;
    }
  } else if (is_environment_preset(e.environment_preset)) {
    p.environment_preset = e.environment_preset;
  }
  return p;
}

// Angles and target are taken as they are, while distance, near, far and field of view are
// bounded.
Scene3DPlanCamera read_camera(const Scene3DNode& n) {
  Scene3DPlanCamera c;
  c.id = n.id;
  c.yaw = number_or(n, "yaw", 0);
  c.pitch = number_or(n, "pitch", 0);
  c.roll = number_or(n, "roll", 0);
  // The floor applies to a given distance; when it is absent, the struct's own default stands.
  // "near" and "far" below work the same way.
  if (auto d = number(n, "distance")) c.distance = std::max(*d, 0.01f);
  c.fov = std::clamp(number_or(n, "fov", 45), 1.0f, 160.0f);
  c.target_x = number_or(n, "targetX", 0);
  c.target_y = number_or(n, "targetY", 0);
  c.target_z = number_or(n, "targetZ", 0);
  if (auto v = number(n, "near")) c.near = std::max(*v, 0.0001f);
  if (auto v = number(n, "far")) c.far = std::max(*v, 0.001f);
  return c;
}

// A colour that is not a string keeps the struct's default. Numbers outside their range are
// clamped without a warning, so an opacity of 1.5 becomes 1.
Scene3DPlanMaterial read_material(const Scene3DNode& n) {
  Scene3DPlanMaterial m;
  m.id = n.id;
  m.base_color = text(n, "baseColor").value_or(m.base_color);
  m.attenuation_color = text(n, "attenuationColor").value_or(m.attenuation_color);
  m.roughness = clamped(n, "roughness", 0.8f, 0, 1);
  m.metallic = clamped(n, "metallic", 0, 0, 1);
  m.specular = clamped(n, "specular", 0.5f, 0, 1);
  m.opacity = clamped(n, "opacity", 1, 0, 1);
  m.transmission = clamped(n, "transmission", 0, 0, 1);
  m.ior = clamped(n, "ior", 1.5f, 1, 2.5f);
  m.thickness = clamped(n, "thickness", 0, 0, 10);
  m.attenuation_distance = clamped(n, "attenuationDistance", 20, 0.001f, 1000);
  m.dispersion = clamped(n, "dispersion", 0, 0, 1);
  m.environment_strength = clamped(n, "environmentStrength", 1, 0, 3);
  return m;
}

// Most fallbacks are the struct's own initial values, so changing a default there changes what a
// light without that parameter gets.
Scene3DPlanLight read_light(const Scene3DNode& n) {
  Scene3DPlanLight l;
  l.id = n.id;
  l.color = text(n, "color").value_or(l.color);
  if (auto v = number(n, "intensity")) l.intensity = std::max(*v, 0.0f);
  l.yaw = number_or(n, "yaw", l.yaw);
  l.pitch = number_or(n, "pitch", l.pitch);
  l.shadow_softness = clamped(n, "shadowSoftness", l.shadow_softness, 0, 1);
  l.shadow_bias = clamped(n, "shadowBias", l.shadow_bias, 0.0025f, 0.02f);
  l.shadow_normal_bias = clamped(n, "shadowNormalBias", l.shadow_normal_bias, 0, 0.05f);
  l.cast_shadows = flag_or(n, "castShadows", true);
  return l;
}

// A field type added here also needs its cases in read_field, where types not named get source
// kind 0.
bool is_field_type(std::string_view t) {
  return t == "fbmField" || t == "gridField" || t == "imageField" || t == "importedMap" || t == "curlFlowField";
}

// Resolves names to the small codes in the plan, applies the tier caps and computes the hash that
// stands for this field. An imported map whose asset is unknown stays in the plan and uses its
// preset.
Scene3DPlanField read_field(const Scene3DNode& n, const Scene3DPlanSettings& s, const Scene3DPlanContext& context,
                            std::vector<Scene3DPlanWarning>& warnings) {
  Scene3DPlanField f;
  f.id = n.id;
  f.node_type = n.node_type;
  f.output = text(n, "output").value_or("scalar");
  const std::string_view t = n.node_type;
  // The first two types fix the mode whatever "output" says; for the rest, "vector2" gives 3 and
  // anything else 2.
  f.output_mode = t == "fbmField" ? 0 : t == "curlFlowField" ? 1 : f.output == "vector2" ? 3 : 2;
  const std::string preset = text(n, "preset").value_or("waves");
  f.preset = preset == "cracks" ? 1 : preset == "ridges" ? 2 : preset == "checker" ? 3 : preset == "rings" ? 4 : 0;
  const std::string channel = text(n, "channel").value_or("luminance");
  f.channel = channel == "red" ? 1 : channel == "green" ? 2 : channel == "blue" ? 3 : channel == "alpha" ? 4 : 0;
  f.asset_id = text(n, "assetId");
  // Tested against the ids gathered in the context, not against the store itself, so the answer is
  // as old as that context.
  const bool known_map = f.asset_id && !f.asset_id->empty() && context.known_asset_ids.contains(*f.asset_id);
  if (t == "imageField") {
    const std::string source = text(n, "source").value_or("input");
    // A source other than "input" and "embeddedStack", whatever its text, is kind 5.
    f.source_kind = source == "input" ? 1 : source == "embeddedStack" ? 4 : 5;
  } else {
    // An imported map with a known asset is kind 3. Without one it shares kind 2 with gridField,
    // which matches the warning about the built-in preset.
    f.source_kind = t == "gridField" ? 2 : t == "importedMap" ? (known_map ? 3 : 2) : 0;
  }
  const std::uint32_t octaves = count(n, "octaves").value_or(4), iterations = count(n, "iterations").value_or(1);
  // Either excess brings the same single warning. On strict60, 8 octaves become 5 and 6 iterations
  // become 4.
  if (octaves > s.max_octaves || iterations > s.max_iterations)
    push_node_warning(warnings, n, "field `" + n.id + "` was clamped by " + tier_name(s.tier) + " tier caps",
                      document::kScene3DTierCap);
  f.octaves = std::min(octaves, s.max_octaves);
  f.iterations = std::min(iterations, s.max_iterations);
  if (t == "importedMap" && !known_map)
    push_node_warning(warnings, n, "imported map `" + n.id + "` is missing; using its built-in field preset",
                      kImportedMapAsset);
  // The tier, the resolution and the resolved codes are hashed beside the raw parameters. An
  // imported map therefore changes its hash when its asset becomes known, since the source kind
  // moves from 2 to 3 while the parameters stay the same.
  SipHasher h = SipHasher::sip13();
  h.write_text(n.id);
  h.write_text(n.node_type);
  h.write_u64(s.tier);
  h.write_u32(s.field_resolution);
  for (std::uint8_t code : {f.output_mode, f.source_kind, f.preset, f.channel}) h.write_u64(code);
  hash_json_value_into(n.parameters, h);
  f.content_hash = h.finish();
  f.resolution = s.field_resolution;
  f.invert = flag_or(n, "invert", false);
  // The sign is dropped and zero is raised to 0.001, so -2 acts as 2 and the scale is never zero.
  if (auto v = number(n, "scale")) f.scale = std::clamp(std::fabs(*v), 0.001f, 512.0f);
  f.rotation = number_or(n, "rotation", 0);
  f.shift_x = number_or(n, "shiftX", 0);
  f.shift_y = number_or(n, "shiftY", 0);
  f.phase = number_or(n, "phase", 0);
  f.flow = clamped(n, "flow", 0, -10, 10);
  f.seed = count(n, "seed").value_or(1);
  return f;
}

using NodeMap = std::unordered_map<std::string_view, const Scene3DNode*>;

// Resolves an operator's target and field and picks its stage. A broken reference does not end the
// function: it disables the operator and adds a warning, and the caller then leaves it out of the
// hooks.
Scene3DPlanOperator build_scene3d_operator(const Scene3DNode& n, const NodeMap& nodes,
                                           const std::set<std::string, std::less<>>& field_ids,
                                           std::vector<Scene3DPlanWarning>& warnings) {
  Scene3DPlanOperator op;
  op.id = n.id;
  op.node_type = n.node_type;
  const auto mode = text(n, "mode");
  op.mode = mode.value_or("uvWarp");
  // "target" wins over "targetId"; an empty "target" counts as missing and lets the other one be
  // used.
  op.target = non_empty_text(n, "target");
  if (!op.target) op.target = non_empty_text(n, "targetId");
  // The checks below run independently, so one operator can collect a warning for its target and
  // another for its field.
  auto disable = [&](std::string message, std::uint8_t code) {
    push_node_warning(warnings, n, std::move(message), code);
    op.enabled = false;
  };
  // "scene" is a reserved target that needs no node. `nodes` holds the enabled nodes alone, so
  // aiming at a disabled node counts as a missing target.
  if (!op.target)
    disable("operator target is missing; disabling hook", kOperatorTarget);
  else if (*op.target != "scene" && !nodes.contains(*op.target))
    disable("operator target `" + *op.target + "` is missing; disabling hook", kOperatorTarget);
  // A field is known only if it was planned; a field node of an unsupported type therefore counts
  // as missing here.
  op.field_id = non_empty_text(n, "fieldId");
  if (op.field_id && !field_ids.contains(*op.field_id))
    disable("fieldId `" + *op.field_id + "` is missing; disabling hook", kOperatorField);
  // Other operator types may go without a field; flowWarp may not.
  if (n.node_type == "flowWarp" && !op.field_id) disable("flowWarp fieldId is missing; disabling hook", kOperatorField);
  // The scene target decides first: with mode "displacement" it still gives stage 2. An absent
  // mode gives stage 1.
  op.hook_stage = op.target == "scene" ? 2 : mode == "displacement" ? 0 : 1;
  op.strength = clamped(n, "strength", 0, 0, 10);
  op.normal_strength = clamped(n, "normalStrength", 1, 0, 10);
  return op;
}

struct Signatures {
  std::uint64_t structure = 0, resource = 0, shading = 0;
};

// Computes three separate hashes, so a change can be told apart by what it touches. An exposure
// change, for instance, alters the shading hash and leaves the other two alone.
Signatures hash_scene3d_plan_signatures(const document::Scene3DDescriptor& scene, const Scene3DRenderPlan& plan,
                                        const std::vector<const Scene3DNode*>& selected) {
  const Scene3DPlanSettings& s = plan.settings;
  const Scene3DPlanEnvironment& e = plan.environment;
  // Covers identity and wiring: which nodes take part, their order and which nodes they name. A
  // changed roughness leaves it as it was.
  SipHasher structure = SipHasher::sip13();
  structure.write_text(scene.id);
  structure.write_text(scene.camera_id);
  structure.write_u64(s.tier);
  structure.write_u32(s.msaa_samples);
  // Nodes arrive already sorted by order and id, so moving entries in the scene's list does not
  // alter the hash as long as ids are distinct.
  for (const Scene3DNode* n : selected) {
    structure.write_text(n->id);
    structure.write_text(n->kind);
    structure.write_text(n->node_type);
    structure.write_flag(n->enabled);
    structure.write_i32(n->order);
    for (const char* key : {"materialId", "target", "targetId", "fieldId"})
      write_optional_text(structure, non_empty_text(*n, key));
  }
  // Uses the content hashes made while planning, so the planned lists must be complete by now.
  SipHasher resource = SipHasher::sip13();
  resource.write_u64(s.tier);
  resource.write_u32(s.field_resolution);
  for (const auto& f : plan.fields) resource.write_u64(f.content_hash);
  for (const auto& d : plan.drawables) resource.write_u64(d.mesh_key);
  for (const auto& v : plan.volumes) resource.write_u64(v.content_hash);
  resource.write_text(e.lighting_source);
  resource.write_text(e.environment_preset);
  // The asset is covered by its id, not by its bytes.
  write_optional_text(resource, e.environment_asset_id);

  SipHasher shading = SipHasher::sip13();
  shading.write_u32(s.pipeline_version);
  shading.write_text(s.tonemap);
  shading.write_f32(s.exposure);
  for (const std::string* t : {&e.background, &e.background_color, &e.gradient_color_a, &e.gradient_color_b})
    shading.write_text(*t);
  shading.write_f32(e.gradient_angle);
  shading.write_f32(e.gradient_offset);
  shading.write_text(e.ambient_color);
  shading.write_f32(e.ambient_intensity);
  shading.write_f32(e.environment_intensity);
  shading.write_f32(e.environment_rotation);
  shading.write_flag(e.ground_shadow_enabled);
  shading.write_text(e.ground_height_mode);
  shading.write_f32(e.ground_height);
  shading.write_f32(e.ground_shadow_opacity);
  shading.write_text(e.ground_shadow_color);
  // Each selected node's whole parameter object goes in, so an edit that alters a mesh or field
  // changes this hash as well as the resource one.
  for (const Scene3DNode* n : selected) {
    shading.write_text(n->id);
    hash_json_value_into(n->parameters, shading);
  }
  return {structure.finish(), resource.finish(), shading.finish()};
}

std::uint32_t list_size(std::size_t n) { return std::uint32_t(std::min<std::size_t>(n, 4294967295u)); }

// Must run after the last change to the lists and warnings, because the hashes and counts are
// taken here and not updated later.
void finish_plan(Scene3DRenderPlan& plan, const document::Scene3DDescriptor& scene,
                 const std::vector<const Scene3DNode*>& selected) {
  // The signatures read the settings, environment and lists, but not the counts filled in below.
  const Signatures sig = hash_scene3d_plan_signatures(scene, plan, selected);
  plan.structure_hash = sig.structure;
  plan.resource_hash = sig.resource;
  plan.shading_hash = sig.shading;
  plan.warnings_hash = hash_scene3d_warnings(plan.warnings);
  plan.light_count = list_size(plan.lights.size());
  plan.material_count = list_size(plan.materials.size());
  plan.field_count = list_size(plan.fields.size());
  plan.drawable_count = list_size(plan.drawables.size());
  plan.displacement_hook_count = list_size(plan.displacement_hooks.size());
  plan.surface_hook_count = list_size(plan.surface_hooks.size());
  plan.volume_count = list_size(plan.volumes.size());
  plan.scene_hook_count = list_size(plan.scene_hooks.size());
  for (const auto& d : plan.drawables) plan.total_instances += d.instance_count;  // wraps, as a 32-bit sum
  for (const auto& v : plan.volumes) plan.total_particles += v.particle_count;
  // Built from the counts set just above, so these flags have to follow them.
  plan.has_fields_or_volumes = plan.field_count != 0 || plan.volume_count != 0;
  plan.has_drawables = plan.drawable_count != 0;
  plan.has_camera = plan.camera.has_value();
}

// Used when no node is enabled or no orbit camera is found. Settings, environment and earlier
// warnings are kept, while the object, light and other lists are still empty.
Scene3DRenderPlan transparent_plan(Scene3DRenderPlan plan, const document::Scene3DDescriptor& scene,
                                   const std::vector<const Scene3DNode*>& selected) {
  // Added before finishing, so that the warnings hash includes it.
  plan.warnings.push_back({"scene has no enabled camera; rendering transparent", std::nullopt, kNoCamera});
  plan.camera_count = 0;
  finish_plan(plan, scene, selected);
  plan.transparent = true;
  return plan;
}

void plan_objects(Scene3DRenderPlan& plan, const std::vector<const Scene3DNode*>& selected,
                  const Scene3DPlanContext& context) {
  // Needs the materials planned already: the ids are handed to the object planner along with the
  // instance cap of the tier.
  std::set<std::string, std::less<>> material_ids;
  for (const auto& m : plan.materials) material_ids.insert(m.id);
  for (const Scene3DNode* n : selected) {
    if (n->kind != "object") continue;
    const std::string& t = n->node_type;
    // These two types draw from an asset, so an id that is empty or unknown removes the node; the
    // other accepted types are planned without this check.
    if (t == "svgMesh" || t == "importedMesh") {
      const std::string asset = text(*n, "assetId").value_or("");
      // The node stays out of the plan: the draw list and the choice of the mesh path then agree.
      if (asset.empty() || !context.known_asset_ids.contains(asset)) {
        push_node_warning(plan.warnings, *n, t + " `" + n->id + "` is missing; skipping drawable", kDrawableAsset);
        continue;
      }
    } else if (t != "imagePlane" && t != "primitiveMesh" && t != "textMesh" && t != "cellSurface") {
      // The node's id is carried by the warning, while the text names the type, which is what was
      // not recognised.
      push_node_warning(plan.warnings, *n, "unsupported object node `" + t + "`", kUnsupported);
      continue;
    }
    plan.drawables.push_back(
        document::plan_scene3d_object(*n, material_ids, plan.settings.max_instances, plan.warnings));
    // cellSurface is planned like the others and also reported, so the warning does not mean that
    // the drawable is missing from the plan.
    if (t == "cellSurface")
      push_support_warning(plan.warnings, *n, "imagePlane, primitiveMesh, textMesh, importedMesh, svgMesh");
  }
}

}  // namespace

// Takes a snapshot of the known asset ids under the store's lock, so planning itself does not need
// the store.
Scene3DPlanContext build_scene3d_plan_context(std::uint32_t width, std::uint32_t height, AssetStore* assets,
                                              float time) {
  Scene3DPlanContext c;
  c.width = width;
  c.height = height;
  c.time = time;
  // With no store, or when the lock fails, the set stays empty; svgMesh and importedMesh nodes are
  // then skipped as missing.
  if (assets)
    if (auto lock = assets->entries->lock(); lock.ok())
      for (const auto& [id, entry] : **lock) c.known_asset_ids.insert(id);
  return c;
}

// A name not listed, an empty one included, falls to tier 0, the one with the lowest caps.
std::uint8_t scene3d_tier(std::string_view performance_tier) {
  if (performance_tier == "balanced") return 1;
  if (performance_tier == "quality") return 2;
  return 0;
}

// The pointers refer to elements of `nodes`, so that vector must outlive the result and must not
// be resized meanwhile.
std::vector<const Scene3DNode*> select_scene3d_nodes(const std::vector<Scene3DNode>& nodes) {
  std::vector<const Scene3DNode*> selected;
  for (const auto& n : nodes)
    if (n.enabled) selected.push_back(&n);
  // Sorts by order, then by id: (2, "a"), (1, "c"), (1, "b") come out as b, c, a. Nodes equal in
  // both keep their place in the list, so the result does not depend on the sort algorithm.
  std::stable_sort(selected.begin(), selected.end(), [](const Scene3DNode* a, const Scene3DNode* b) {
    return a->order != b->order ? a->order < b->order : a->id < b->id;
  });
  return selected;
}

// The message text is left out, so rewording a warning keeps the hash. The sequence counts: the
// same warnings in another order hash differently.
std::uint64_t hash_scene3d_warnings(const std::vector<Scene3DPlanWarning>& warnings) {
  SipHasher h = SipHasher::sip13();
  for (const auto& w : warnings) {
    h.write_u64(w.code);
    write_optional_text(h, w.node_id);
  }
  return h.finish();
}

// Hashes the compact JSON text as one string. The mesh cache key walks the value with kind tags
// instead, so the two results cannot be compared.
void hash_json_value_into(const json::Value& value, SipHasher& hasher) {
  hasher.write_text(json::write_compact(value));
}

// The passes depend on one another: materials come before objects, fields before operators, and
// finishing last. Moving an operator or object pass forward would make valid references look
// missing.
Scene3DRenderPlan plan_scene3d_render(const document::Scene3DDescriptor& scene, const Scene3DPlanContext& context) {
  Scene3DRenderPlan plan;
  plan.id = scene.id;
  plan.settings = plan_settings(scene.render, context.width, context.height, plan.warnings);
  plan.environment = plan_environment(scene.environment, context, plan.warnings);
  const auto selected = select_scene3d_nodes(scene.children);
  if (selected.empty()) return transparent_plan(std::move(plan), scene, selected);
  // The keys are views of the ids in `scene.children`, so the map must not outlive the scene.
  NodeMap nodes;
  for (const Scene3DNode* n : selected) nodes[n->id] = n;  // a later duplicate wins

  // The first orbit camera in sorted order is the fallback; the one named by camera_id replaces it
  // when met. With cameras a, b, c and camera_id "b", the choice goes from a to b and stays there.
  const Scene3DNode* active = nullptr;
  for (const Scene3DNode* n : selected) {
    if (n->kind != "camera") continue;
    // Another camera type is neither counted nor chosen, so a scene that has nothing else ends up
    // transparent.
    if (n->node_type != "orbitCamera") {
      push_support_warning(plan.warnings, *n, "orbitCamera");
      continue;
    }
    ++plan.camera_count;
    if (!active) active = n;
    // The second condition keeps the first match when several cameras share the wanted id.
    if (n->id == scene.camera_id && active->id != scene.camera_id) active = n;
  }
  if (!active) return transparent_plan(std::move(plan), scene, selected);
  // The warning carries the id that was asked for, not the id of the camera used instead.
  if (active->id != scene.camera_id)
    plan.warnings.push_back({"cameraId `" + scene.camera_id + "` is missing or disabled; using `" + active->id + "`",
                             scene.camera_id, kCameraChoice});
  plan.camera = read_camera(*active);

  for (const Scene3DNode* n : selected) {
    if (n->kind != "material") continue;
    if (n->node_type == "pbrMaterial")
      plan.materials.push_back(read_material(*n));
    else
      push_node_warning(plan.warnings, *n, "unsupported material node `" + n->node_type + "`", kUnsupported);
  }
  for (const Scene3DNode* n : selected) {
    if (n->kind != "field") continue;
    if (is_field_type(n->node_type))
      plan.fields.push_back(read_field(*n, plan.settings, context, plan.warnings));
    else
      push_node_warning(plan.warnings, *n, "unsupported field node `" + n->node_type + "`", kUnsupported);
  }
  // Holds the ids of fields that were accepted, which is why it is filled after the field pass and
  // before the operators.
  std::set<std::string, std::less<>> field_ids;
  for (const auto& f : plan.fields) field_ids.insert(f.id);
  plan_objects(plan, selected, context);
  // A pointLight is reported but not planned, so the light count covers directional lights alone.
  for (const Scene3DNode* n : selected) {
    if (n->kind != "light") continue;
    if (n->node_type == "directionalLight")
      plan.lights.push_back(read_light(*n));
    else if (n->node_type == "pointLight")
      push_support_warning(plan.warnings, *n, "directionalLight");
    else
      push_node_warning(plan.warnings, *n, "unsupported light node `" + n->node_type + "`", kUnsupported);
  }
  for (const Scene3DNode* n : selected) {
    if (n->kind != "operator") continue;
    if (n->node_type != "flowWarp" && n->node_type != "dispersionMap") {
      push_node_warning(plan.warnings, *n, "unsupported operator node `" + n->node_type + "`", kUnsupported);
      continue;
    }
    Scene3DPlanOperator op = build_scene3d_operator(*n, nodes, field_ids, plan.warnings);
    // Comes before the enabled test, so a disabled operator can bring this warning on top of its
    // own.
    if (n->node_type == "dispersionMap" || op.hook_stage == 2) push_support_warning(plan.warnings, *n, "imagePlane");
    // The hook lists therefore hold working operators only, and their counts leave out the
    // disabled ones.
    if (!op.enabled) continue;
    auto& hooks = op.hook_stage == 0   ? plan.displacement_hooks
                  : op.hook_stage == 1 ? plan.surface_hooks
                                       : plan.scene_hooks;
    hooks.push_back(std::move(op));
  }
  for (const Scene3DNode* n : selected) {
    if (n->kind != "volume") continue;
    if (n->node_type != "cloudScatter") {
      push_node_warning(plan.warnings, *n, "unsupported volume node `" + n->node_type + "`", kUnsupported);
      continue;
    }
    Scene3DPlanVolume v;
    v.id = n->id;
    // Without a count a volume gets 1024 particles. On strict60 a request for 10000 is cut to 4096
    // with a warning.
    const std::uint32_t particles = count(*n, "particleCount").value_or(1024);
    if (particles > plan.settings.max_particles)
      push_node_warning(plan.warnings, *n, "volume `" + n->id + "` particle count was clamped by tier caps",
                        document::kScene3DTierCap);
    v.particle_count = std::min(particles, plan.settings.max_particles);
    // Hashed after clamping, so requests of 5000 and 10000 on strict60 give the same hash when the
    // rest agrees.
    SipHasher h = SipHasher::sip13();
    h.write_text(v.id);
    h.write_text(v.node_type);
    h.write_u32(v.particle_count);
    h.write_u32(count(*n, "seed").value_or(0));
    h.write_text(text(*n, "source").value_or(""));
    v.content_hash = h.finish();
    plan.volumes.push_back(std::move(v));
    // The volume stays in the plan and its particles are counted, even though it is reported as
    // unsupported.
    push_support_warning(plan.warnings, *n, "imagePlane");
  }
  finish_plan(plan, scene, selected);
  return plan;
}

}  // namespace qv::scene3d
