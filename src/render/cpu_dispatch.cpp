#include "render/cpu_dispatch.hpp"

#include <string>

#include "effects/effect_registry.hpp"

namespace qv {

namespace {

std::string not_built(std::string_view name) { return "effect " + std::string(name) + " is not available in this build yet"; }

// The member an umbrella type names under "effectType"; anything but a string is absent.
const std::string* umbrella_member(const json::Value& parameters) {
  const json::Value* member = parameters.is_object() ? parameters.find("effectType") : nullptr;
  return member ? member->as_string() : nullptr;
}

Result<const effects::EffectEntry*> resolve_entry(std::string_view type, const json::Value& parameters) {
  // Types outside 3..29 bytes name no arm.
  if (type.size() < 3 || type.size() > 29) return Err{"Unknown effect type: " + std::string(type)};
  const std::string* member = umbrella_member(parameters);
  if (type == "generative") {
    const json::Value* mode = parameters.is_object() ? parameters.find("mode") : nullptr;
    const bool procedural = mode && mode->as_string() && *mode->as_string() == "procedural";
    return effects::find_effect(type, procedural ? "procedural" : "");  // both rows exist
  }
  if (!effects::is_umbrella_effect(type)) {
    if (const auto* entry = effects::find_effect("", type)) return entry;
    return Err{"Unknown effect type: " + std::string(type)};
  }
  if (type == "data_corruption") {
    const std::string sub = member ? *member : std::string();
    if (const auto* entry = effects::find_effect(type, sub)) return entry;
    return Err{"Unknown data_corruption sub-mode: " + sub};
  }
  if (type == "filter") {
    // An unknown or missing member runs the family's convolution row.
    const auto* entry = member ? effects::find_effect(type, *member) : nullptr;
    return entry ? entry : effects::find_effect(type, "");
  }
  const std::string family = type == "texture" ? "Texture" : type == "surface" ? "Surface" : "Distortion";
  if (!member) return Err{family + " effect missing effectType"};
  if (const auto* entry = effects::find_effect(type, *member)) return entry;
  return Err{"Unknown " + std::string(type) + " sub-type: " + *member};
}

}  // namespace

Result<CpuEffectOutput> dispatch_effect_cpu(const CpuEffectCall& call) {
  // The plan comes before the type is matched: a plan that does not validate fails any effect.
  auto plan = effects::build_effect_execution_plan(call.effect_type, call.parameters,
                                                   effects::render_quality_tier(call.render_scale));
  if (!plan.ok()) return Err{std::move(plan).error()};
  auto entry = resolve_entry(call.effect_type, call.parameters);
  if (!entry.ok()) return Err{std::move(entry).error()};
  const effects::EffectEntry& e = **entry;
  if (!e.cpu) return Err{not_built(e.umbrella.empty() ? std::string(e.id)
                                   : e.id.empty()    ? std::string(e.umbrella)
                                                     : std::string(e.umbrella) + "." + std::string(e.id))};
  CpuEffectCall planned = call;
  planned.plan = *plan ? &**plan : nullptr;
  return e.cpu(planned);
}

}  // namespace qv
