// The page's menu commands: a new Effects tree rebuilds and installs the whole bar; a new
// availability list is stored (every later bar starts from it) and applied to the bar at once.
#include "logging/logging.hpp"
#include "menu/editor_menu.hpp"
#include "menu/menu_records.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

constexpr const char* kTarget = "quorvane::menu";

// The stored availability, copied out so no lock is held while the menu is built. A poisoned
// lock does not stop a build: its contents are used.
MenuAvailability stored_availability(EffectsMenuState& state) { return *state.availability.lock_ignoring_poison(); }

}  // namespace

CommandResult install_effects_menu(const CommandCall& call) {
  auto tree = arg<std::vector<EffectsMenuNode>>(call, "tree");
  if (!tree.ok()) return Err{tree.error()};
  auto& state = call.app.state().get<EffectsMenuState>();
  if (auto held = state.tree.lock(); held.ok()) *held.value() = std::move(tree).value();
  std::vector<EffectsMenuNode> copy;
  if (auto held = state.tree.lock(); held.ok()) copy = *held.value();
  auto bar = build_editor_menu(copy, stored_availability(state));
  if (auto installed = call.app.install_menu(bar); !installed.ok()) {
    std::string text = "failed to install rebuilt menu: " + installed.error();
    log::warn(kTarget, text, {{"error", installed.error()}});
    return Err{text};
  }
  log::info(kTarget, "installed dynamic Effects submenu", {{"nodes", static_cast<std::int64_t>(copy.size())}});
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
  std::vector<EffectsMenuNode> tree;
  if (auto held = state.tree.lock(); held.ok()) tree = *held.value();
  // The shell changes only the enabled states when the bar's items are the same.
  if (auto installed = call.app.install_menu(build_editor_menu(tree, map)); !installed.ok())
    return Err{installed.error()};
  return Reply{};
}

}  // namespace qv
