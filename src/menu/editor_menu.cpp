#include "menu/editor_menu.hpp"

#include "json/text.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"

namespace qv {

namespace {

MenuItem submenu(std::string label, std::vector<MenuItem> children = {}) {
  MenuItem m;
  m.label = std::move(label);
  m.children = std::move(children);
  return m;
}

MenuItem effects_item(const EffectsMenuNode& node) {
  MenuItem item;
  item.id = node.children.empty() ? node.id : std::string();
  item.label = node.label;
  for (const auto& child : node.children) item.children.push_back(effects_item(child));
  return item;
}

}  // namespace

std::vector<MenuItem> build_editor_menu(const std::vector<EffectsMenuNode>& effects) {
  MenuItem effects_menu = submenu("Effects");
  for (const auto& node : effects) effects_menu.children.push_back(effects_item(node));
  std::vector<MenuItem> bar;
  for (const char* title : {"File", "Edit", "Layer"}) bar.push_back(submenu(title));
  bar.push_back(std::move(effects_menu));
  for (const char* title : {"Canvas", "View", "Playback", "Audio", "Window", "Help"}) bar.push_back(submenu(title));
  return bar;
}

void handle_editor_menu_event(AppHandle& app, std::string_view item_id) {
  auto sent = app.emit("menu:command", json::write_compact(json::Value(std::string(item_id))));
  if (!sent.ok()) log::warn("quorvane::menu", "failed to emit menu:command", {{"error", sent.error()}});
}

}  // namespace qv
