/*
 * Tells by a recursive walk whether layers read earlier frames: the list test asks each item in
 * turn, and the item test goes back to the list test for group children and mask children.
 */
#include "render/stack_temporal.hpp"

namespace qv {

namespace {

using namespace document;

bool effect_uses_temporal_frames(const EffectDescriptor& e) {
  return e.type.starts_with("temporal_") || params_request_temporal_frames(e.parameters);
}

bool mask_uses_temporal_frames(const std::optional<MaskGroup>& mask) {
  return mask_group_is_enabled(mask) && stack_uses_temporal_frames(mask->children);
}

}  // namespace

// An active mask counts even when the effect or group that owns it is disabled, so a disabled item
// can still answer true.
bool stack_item_uses_temporal_frames(const StackItem& item) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item))
    return (e->enabled && effect_uses_temporal_frames(*e)) || mask_uses_temporal_frames(e->mask);
  if (const auto* g = std::get_if<GroupDescriptor>(&item))
    return (g->enabled && stack_uses_temporal_frames(g->children)) || mask_uses_temporal_frames(g->mask);
  if (const auto* s = std::get_if<Scene3DDescriptor>(&item)) return mask_uses_temporal_frames(s->mask);
  return mask_uses_temporal_frames(std::get<PortalDescriptor>(item).mask);
}

bool stack_uses_temporal_frames(std::span<const StackItem> items) {
  for (const auto& item : items)
    if (stack_item_uses_temporal_frames(item)) return true;
  return false;
}

}  // namespace qv
