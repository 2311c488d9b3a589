#include "commands/cache_commands.hpp"

#include "document/stack_item.hpp"
#include "gpu/buffer.hpp"
#include "render/render_path.hpp"
#include "state/effect_cache.hpp"
#include "state/media_state.hpp"
#include "state/registry.hpp"
#include "utils/large_pages.hpp"

namespace qv::commands {

void give_back_cleared_memory() {
  gpu::release_pooled_buffers();
  release_free_memory();
}

// Reads and checks both arguments; nothing is removed (prefix keys make stale entries
// unreachable on their own).
CommandResult invalidate_effect_cache(const CommandCall& call) {
  auto items = arg<std::vector<document::StackItem>>(call, "items");
  if (!items.ok()) return Err{items.error()};
  auto item_id = arg<std::string>(call, "itemId");
  if (!item_id.ok()) return Err{item_id.error()};
  return Reply();
}

// Empties the render caches that exist; creates none. The caches of text, 3D and effect
// fields join here as those effects are built.
CommandResult clear_effect_cache(const CommandCall& call) {
  call.app.state().get<EffectCache>().clear();
  clear_preview_prefix_warm(call.app.state().get<PreviewWarmState>());
  clear_preview_temporal_warm(call.app.state().get<PreviewWarmState>());
  give_back_cleared_memory();
  return Reply();
}

CommandResult set_cache_enabled(const CommandCall& call) {
  auto enabled = arg<bool>(call, "enabled");
  if (!enabled.ok()) return Err{enabled.error()};
  call.app.state().get<EffectCache>().set_enabled(*enabled);
  return Reply();
}

CommandResult set_gpu_residency(const CommandCall& call) {
  auto enabled = arg<bool>(call, "enabled");
  if (!enabled.ok()) return Err{enabled.error()};
  gpu_residency_enabled().store(*enabled);
  return Reply();
}

}  // namespace qv::commands
