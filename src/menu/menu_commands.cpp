// The page's menu commands: a new Effects tree rebuilds and installs the whole bar; a new
// availability list is stored (every later bar starts from it) and applied to the bar at once.
#include "logging/logging.hpp"
#include "menu/editor_menu.hpp"
#include "menu/menu_records.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {
constexpr const char* kTarget = "quorvane::menu";
}  // namespace

CommandResult install_effects_menu(const CommandCall& call) {
  auto tree = arg<std::vector<EffectsMenuNode>>(call, "tree");
  if (!tree.ok()) return Err{tree.error()};
  auto& state = call.app.state().get<EffectsMenuState>();
  const auto nodes = static_cast<std::int64_t>(tree->size());
  if (auto held = state.tree.lock(); held.ok()) *held.value() = std::move(tree).value();
  if (auto installed = install_editor_menu(call.app); !installed.ok()) {
    std::string text = "failed to install rebuilt menu: " + installed.error();
    log::warn(kTarget, text, {{"error", installed.error()}});
    return Err{text};
  }
  log::info(kTarget, "installed dynamic Effects submenu", {{"nodes", nodes}});
  return Reply{};
}

CommandResult sync_menu_availability(const CommandCall& call) {
  auto commands = arg<std::vector<MenuCommandAvailability>>(call, "commands");
  if (!commands.ok()) return Err{commands.error()};
  auto& state = call.app.state().get<EffectsMenuState>();
  MenuAvailability map;
  {
    auto held = state.availability.lock();
    if (!held.ok()) return Err{held.error()};
    for (const auto& c : commands.value()) map[c.id] = c.enabled;  // a later entry wins
    *held.value() = map;
  }
  // The shell changes only the enabled states when the bar's items are the same.
  if (auto installed = install_editor_menu(call.app); !installed.ok()) return Err{installed.error()};
  return Reply{};
}

}  // namespace qv
