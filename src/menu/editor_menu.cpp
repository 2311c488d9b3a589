/*
 * Builds the whole menu bar as a tree of MenuItem values and routes clicks on it. The bar merges
 * three sources: the fixed table here, the parsed manifest and the Effects tree kept in
 * EffectsMenuState. install_editor_menu copies the shared state, stores the recent paths and hands
 * the finished bar to the app; handle_editor_menu_event later reads those paths back by the
 * position in the item's id. Any other id goes to the page as an event.
 */
#include "menu/editor_menu.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "commands/recent_files.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"
#include "menu/menu_records.hpp"
#include "state/document_open.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

// A built-in entry: a command item, a separator or a platform item.
struct BuiltinEntry {
  std::string_view id;  // empty: a separator, or the platform item named by `standard`
  // A label with an empty id marks the submenu that builtin_submenu fills with the recent
  // projects.
  std::string_view label;
  std::string_view shortcut = {};
  std::string_view standard = {};
};

struct BuiltinMenu {
  std::string_view title;
  std::vector<BuiltinEntry> entries;
};

// With every field empty, this entry falls through to the last branch of builtin_submenu.
constexpr BuiltinEntry kSeparator{};
BuiltinEntry standard(std::string_view kind) { return {{}, {}, {}, kind}; }

// The macOS application-menu items Services, Hide, Hide Others and Show All have no Linux
// counterpart and are left out.
const std::vector<BuiltinMenu>& builtin_menus() {
  // Built on the first call and kept for the whole run, so the pointers that builtin() returns
  // stay valid. Apart from the application menu, a title shows up only if build_editor_menu lists
  // it too.
  static const std::vector<BuiltinMenu> menus = {
      {"quorvane",
       {{"app.about", "About quorvane"},
        kSeparator,
        {"app.settings", "Settings", "CmdOrCtrl+,"},
        {"app.presets", "Presets", "CmdOrCtrl+Shift+P"},
        kSeparator,
        standard("quit")}},
      {"File",
       {{"project.empty", "New project", "CmdOrCtrl+N"},
        {"project.fromMedia", "New from media"},
        {"project.open", "Open Project", "CmdOrCtrl+O"},
        {{}, "Recent Projects"},
        kSeparator,
        {"project.save", "Save", "CmdOrCtrl+S"},
        {"project.saveAs", "Save As", "CmdOrCtrl+Shift+S"},
        {"project.relinkMedia", "Missing media…"},
        kSeparator,
        {"project.export", "Export Still Image", "CmdOrCtrl+E"},
        {"animation.exportVideo", "Export Animation", "CmdOrCtrl+Shift+E"},
        kSeparator,
        {"project.close", "Close Project", "CmdOrCtrl+W"}}},
      {"Edit",
       {{"edit.undo", "Undo", "CmdOrCtrl+Z"},
        {"edit.redo", "Redo", "CmdOrCtrl+Shift+Z"},
        kSeparator,
        standard("cut"),
        standard("copy"),
        standard("paste"),
        standard("select_all"),
        kSeparator,
        {"edit.duplicate", "Duplicate", "CmdOrCtrl+D"},
        {"edit.delete", "Delete Layer", "Delete"}}},
      {"View",
       {{"preview.still", "Still Mode"},
        {"preview.video", "Video Mode"},
        {"preview.live", "Live Mode"},
        {"view.renderFullQuality", "Render at Full Quality", "CmdOrCtrl+R"},
        kSeparator,
        {"view.fitToScreen", "Fit to Screen", "CmdOrCtrl+0"},
        {"view.zoomIn", "Zoom In", "CmdOrCtrl+="},
        {"view.zoomOut", "Zoom Out", "CmdOrCtrl+-"},
        kSeparator,
        {"mask.quickMaskToggle", "Quick Mask Preview", "Q"},
        kSeparator,
        {"view.toggleUpTo", "Preview Stack Up To Selection", "\\"},
        {"view.toggleSolo", "Solo Selected Layer", "I"}}},
      {"Window", {standard("minimize"), standard("fullscreen"), kSeparator, standard("close_window")}},
      {"Help",
       {{"app.contactSupport", "Contact support…"},
        {"app.reportBug", "Report a bug…"},
        {"app.exportLogs", "Save diagnostic logs…"},
        {"app.help", "User Guide", "Shift+?"},
        {"app.onlineDocumentation", "Online Documentation"},
        kSeparator,
        {"app.checkForUpdates", "Check for Updates…"}}},
  };
  return menus;
}

// The manifest is fixed at build time: a manifest that does not read is a defect of the build.
const std::vector<EditorMenuSpec>& manifest() {
  // The lambda runs once, on first use; later calls return the same vector, so build_editor_menu
  // may keep pointers into it.
  static const std::vector<EditorMenuSpec> specs = [] {
    auto read = json::from_text<std::vector<EditorMenuSpec>>(editor_menu_manifest());
    if (!read.ok()) {
      log::error("quorvane::menu", "editor menu manifest must be valid", {{"error", read.error().message}});
      std::abort();
    }
    return std::move(read).value();
  }();
  return specs;
}

// An id the page has not named counts as disabled, so with an empty map every command item is
// greyed out.
bool enabled_in(const MenuAvailability& availability, std::string_view id) {
  auto it = availability.find(id);
  return it != availability.end() && it->second;
}

MenuItem command_item(std::string_view id, std::string_view label, std::string_view shortcut,
                      const MenuAvailability& availability) {
  MenuItem item;
  item.id = std::string(id);
  item.label = std::string(label);
  item.accelerator = gtk_accelerator(shortcut);
  item.enabled = enabled_in(availability, id);
  return item;
}

// A node with children is a submenu; its own id and accelerator are not used.
MenuItem node_item(const EffectsMenuNode& node, const MenuAvailability& availability) {
  // An empty children list means a command, not an empty submenu. A missing accelerator becomes an
  // empty text, for which gtk_accelerator returns an empty string.
  if (node.children.empty()) return command_item(node.id, node.label, node.accelerator.value_or(""), availability);
  MenuItem submenu;
  submenu.label = node.label;
  for (const auto& child : node.children) submenu.children.push_back(node_item(child, availability));
  return submenu;
}

// The builder writes this prefix and handle_editor_menu_event tests for it, so no ordinary command
// id may begin with it.
constexpr std::string_view kRecentPrefix = "project.openRecent.";
// Bounds both the query in install_editor_menu and the items built, so each item has a stored path
// at its position.
constexpr std::size_t kRecentItems = 10;

MenuItem builtin_submenu(const BuiltinMenu& menu, const MenuAvailability& availability,
                         const std::vector<std::pair<std::string, std::string>>& recent) {
  MenuItem submenu;
  submenu.label = std::string(menu.title);
  for (const auto& entry : menu.entries) {
    MenuItem item;
    // The order of these tests gives an entry its kind: a label without an id is the recent list,
    // an id is a command, a standard name is a platform item, and nothing at all is a separator.
    if (entry.id.empty() && !entry.label.empty()) {
      // The one filled submenu of the built-in menus.
      item.label = std::string(entry.label);
      for (std::size_t i = 0; i < recent.size() && i < kRecentItems; ++i) {
        MenuItem project;
        // The id carries the position, not the path: the third project gets
        // "project.openRecent.2", and a click looks up index 2 in the stored paths.
        project.id = std::string(kRecentPrefix) + std::to_string(i);
        project.label = recent[i].first;
        item.children.push_back(std::move(project));
      }
    } else if (!entry.id.empty()) {
      item = command_item(entry.id, entry.label, entry.shortcut, availability);
    } else if (!entry.standard.empty()) {
      item.standard = std::string(entry.standard);
    } else {
      item.separator = true;
    }
    submenu.children.push_back(std::move(item));
  }
  return submenu;
}

const BuiltinMenu* builtin(std::string_view title) {
  for (const auto& menu : builtin_menus())
    if (menu.title == title) return &menu;
  // Null is an ordinary answer here: "Layer", for example, is not in the table and comes from the
  // manifest.
  return nullptr;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char can hold for bytes of
  // non-ASCII text, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<MenuItem> build_editor_menu(const std::vector<EffectsMenuNode>& effects,
                                        const MenuAvailability& availability,
                                        const std::vector<std::pair<std::string, std::string>>& recent) {
  std::vector<MenuItem> bar;
  // The table holds this title, so the lookup cannot give null; renaming the menu means changing
  // both places.
  bar.push_back(builtin_submenu(*builtin("quorvane"), availability, recent));
  // This list alone sets the order of the menus after the application menu. A title found in
  // neither the manifest nor the table is left out of the bar.
  for (std::string_view title :
       {"File", "Edit", "Layer", "Effects", "Canvas", "View", "Playback", "Audio", "Window", "Help"}) {
    if (title == "Effects") {
      // Without effects there is no Effects menu at all, rather than an empty one.
      if (effects.empty()) continue;
      MenuItem menu;
      menu.label = "Effects";
      for (const auto& node : effects) menu.children.push_back(node_item(node, availability));
      bar.push_back(std::move(menu));
      continue;
    }
    // The manifest comes first: a manifest menu of a built-in title would replace it.
    const EditorMenuSpec* spec = nullptr;
    for (const auto& s : manifest())
      if (s.title == title) {
        spec = &s;
        break;
      }
    if (spec) {
      MenuItem menu;
      menu.label = spec->title;
      for (const auto& node : spec->items) menu.children.push_back(node_item(node, availability));
      bar.push_back(std::move(menu));
    } else if (const auto* menu = builtin(title)) {
      bar.push_back(builtin_submenu(*menu, availability, recent));
    }
  }
  return bar;
}

// Splits the text at each "+", gathers the modifiers in the order they come and keeps the last
// part that is not a modifier as the key. "CmdOrCtrl+Shift+P" gives "<Control><Shift>" and "p", so
// the result is "<Control><Shift>p".
std::string gtk_accelerator(std::string_view shortcut) {
  // The lookup names are lower case because each part is lowered first. A key not listed here,
  // such as a letter, passes through in lower case.
  static const std::map<std::string, std::string, std::less<>> keys = {{"=", "equal"},       {"-", "minus"},
                                                                       {"+", "plus"},        {",", "comma"},
                                                                       {".", "period"},      {"/", "slash"},
                                                                       {"\\", "backslash"},  {"?", "question"},
                                                                       {"[", "bracketleft"}, {"]", "bracketright"},
                                                                       {";", "semicolon"},   {"'", "apostrophe"},
                                                                       {"delete", "Delete"}, {"backspace", "BackSpace"},
                                                                       {"escape", "Escape"}, {"space", "space"},
                                                                       {"tab", "Tab"}};
  std::string mods, key;
  std::size_t start = 0;
  // A trailing "+" after a "+" is the plus key itself.
  while (start <= shortcut.size()) {
    std::size_t end = shortcut.find('+', start);
    // In "CmdOrCtrl++" the first part ends at index 9; the next search starts at 10 and finds "+"
    // right there as the last character, so the rest is taken whole and becomes "plus".
    if (end == start && end + 1 == shortcut.size()) end = std::string_view::npos;
    std::string part =
        lower(shortcut.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control")
      mods += "<Control>";
    else if (part == "cmd" || part == "command" || part == "meta" || part == "super")
      mods += "<Super>";
    else if (part == "shift")
      mods += "<Shift>";
    else if (part == "alt" || part == "option")
      mods += "<Alt>";
    else if (!part.empty())
      key = part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Modifiers alone or an empty shortcut name no key and give no accelerator.
  if (key.empty()) return {};
  if (auto it = keys.find(key); it != keys.end()) key = it->second;
  return mods + key;
}

Status<> install_editor_menu(AppHandle& app) {
  auto& state = app.state().get<EffectsMenuState>();
  // Copies, so no lock is held while the bar is built; a poisoned lock does not stop a build.
  std::vector<EffectsMenuNode> tree = *state.tree.lock_ignoring_poison();
  MenuAvailability availability = *state.availability.lock_ignoring_poison();
  auto recent = commands::recent_projects(app.state(), kRecentItems);
  {
    // The paths are stored in the order of the items and before the new bar is installed, so its
    // clicks find them. The block ends the lock before install_menu is called.
    auto paths = state.recent_projects.lock_ignoring_poison();
    paths->clear();
    for (const auto& entry : recent) paths->push_back(entry.second);
  }
  return app.install_menu(build_editor_menu(tree, availability, recent));
}

void handle_editor_menu_event(AppHandle& app, std::string_view item_id) {
  // Items with this prefix are settled here and never reach the page as "menu:command", even when
  // no path is found.
  if (item_id.starts_with(kRecentPrefix)) {
    std::string path;
    if (auto* state = app.state().find<EffectsMenuState>()) {
      auto paths = state->recent_projects.lock_ignoring_poison();
      std::size_t index = 0;
      auto digits = item_id.substr(kRecentPrefix.size());
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      // The whole rest of the id must be a number within the list. "project.openRecent.1x", an
      // overflowing number or a position past the end leaves the path empty, and the click does
      // nothing.
      if (ec == std::errc() && end == digits.data() + digits.size() && index < paths->size()) path = (*paths)[index];
    }
    // Called after the lock on the paths has ended, with a copy of the path.
    if (!path.empty()) enqueue_document_open_paths(app, {path});
    return;
  }
  // The payload is JSON, so the id is sent as a quoted string. A failed emit is only logged, as
  // there is no caller to answer.
  auto sent = app.emit("menu:command", json::write_compact(json::Value(std::string(item_id))));
  if (!sent.ok())
    log::warn("quorvane::menu", "failed to emit menu:command", {{"id", std::string(item_id)}, {"error", sent.error()}});
}

}  // namespace qv
