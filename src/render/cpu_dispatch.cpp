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
  if (!effects::is_umbrella_effect(type)) {
    if (const auto* entry = effects::find_effect("", type)) return entry;
    return Err{"Unknown effect type: " + std::string(type)};
  }
  const std::string* member = umbrella_member(parameters);
  if (type == "data_corruption") {
    const std::string sub = member ? *member : std::string();
    if (const auto* entry = effects::find_effect(type, sub)) return entry;
    return Err{"Unknown data_corruption sub-mode: " + sub};
  }
  if (!member) {
    if (type == "texture") return Err{"Texture effect missing effectType"};
    if (type == "surface") return Err{"Surface effect missing effectType"};
    if (type == "distortion") return Err{"Distortion effect missing effectType"};
  }
  // The other families have no member built yet.
  return Err{not_built(type)};
}

}  // namespace

Result<CpuEffectOutput> dispatch_effect_cpu(const CpuEffectCall& call) {
  auto entry = resolve_entry(call.effect_type, call.parameters);
  if (!entry.ok()) return Err{std::move(entry).error()};
  const effects::EffectEntry& e = **entry;
  if (!e.cpu) return Err{not_built(e.umbrella.empty() ? std::string(e.id) : std::string(e.umbrella) + "." + std::string(e.id))};
  return e.cpu(call);
}

}  // namespace qv
