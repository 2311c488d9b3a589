#include "render/stack_temporal.hpp"

namespace qv {

namespace {

using namespace document;

bool bool_at(const json::Value& v, std::string_view key) {
  const auto* member = v.find(key);
  return member && member->as_bool() == true;
}

bool effect_uses_temporal_frames(const EffectDescriptor& e) {
  return e.type.starts_with("temporal_") || params_request_temporal_frames(e.parameters);
}

bool mask_uses_temporal_frames(const std::optional<MaskGroup>& mask) {
  return mask_group_is_enabled(mask) && stack_uses_temporal_frames(mask->children);
}

}  // namespace

bool stack_item_uses_temporal_frames(const StackItem& item) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item))
    return (e->enabled && effect_uses_temporal_frames(*e)) || mask_uses_temporal_frames(e->mask);
  if (const auto* g = std::get_if<GroupDescriptor>(&item))
    return (g->enabled && stack_uses_temporal_frames(g->children)) || mask_uses_temporal_frames(g->mask);
  if (const auto* s = std::get_if<Scene3DDescriptor>(&item)) return mask_uses_temporal_frames(s->mask);
  return mask_uses_temporal_frames(std::get<PortalDescriptor>(item).mask);
}

bool params_request_temporal_frames(const json::Value& parameters) {
  if (!parameters.is_object()) return false;
  for (const char* key : {"usesTemporalFrames", "temporalFrames", "temporalMode"})
    if (bool_at(parameters, key)) return true;
  const auto* temporal = parameters.find("temporal");
  if (!temporal) return false;
  return bool_at(*temporal, "enabled") || bool_at(*temporal, "frames");
}

bool stack_uses_temporal_frames(std::span<const StackItem> items) {
  for (const auto& item : items)
    if (stack_item_uses_temporal_frames(item)) return true;
  return false;
}

}  // namespace qv
