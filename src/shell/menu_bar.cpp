// The application menu bar, built from the backend's menu tree. Every item is an application
// action of its own, so items can be enabled one by one; choosing one hands its id to the backend.
#include "logging/logging.hpp"
#include "shell/gtk_shell.hpp"

namespace qv::shell {

namespace {

constexpr const char* kTarget = "quorvane::menu";
constexpr int kMaxDepth = 16;

// GTK reads an underscore in a menu label as a mnemonic mark.
std::string menu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

class MenuBuilder {
 public:
  explicit MenuBuilder(GtkShell& shell) : shell_(shell) {}

  void add(GMenu* parent, const MenuItem& item) {
    if (!item.children.empty() || item.id.empty()) {
      // A submenu, shown even while it has no items (the effects menu fills in later).
      GMenu* submenu = g_menu_new();
      for (const auto& child : item.children) add(submenu, child);
      g_menu_append_submenu(parent, menu_label(item.label).c_str(), G_MENU_MODEL(submenu));
      g_object_unref(submenu);
      return;
    }
    std::string name = "menu-item-" + std::to_string(shell_.menu_actions().size());
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, item.enabled);
    struct Target {
      GtkShell* shell;
      std::string id;
    };
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, Target* target) {
          target->shell->hooks().on_menu_command(target->id);
        }),
        new Target{&shell_, item.id}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(shell_.application()), G_ACTION(action));
    g_object_unref(action);
    shell_.menu_actions().push_back(name);

    std::string detailed = "app." + name;
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      if (gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods)) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(shell_.application(), detailed.c_str(), accels);
      } else {
        log::warn(kTarget, "menu accelerator not understood", {{"id", item.id}, {"accelerator", item.accelerator}});
      }
    }
    g_menu_append(parent, menu_label(item.label).c_str(), detailed.c_str());
  }

 private:
  GtkShell& shell_;
};

// Stops at the limit, so the check itself cannot recurse without bound.
bool deeper_than(const std::vector<MenuItem>& items, int levels) {
  if (items.empty()) return false;
  if (levels == 0) return true;
  for (const auto& item : items)
    if (deeper_than(item.children, levels - 1)) return true;
  return false;
}

}  // namespace

Status<> build_menu_bar(GtkShell& shell, const std::vector<MenuItem>& menubar) {
  GtkApplication* app = shell.application();
  if (!app) return Err{"the application is not running"};
  // Checked before anything changes, so a refused tree leaves the installed menu as it was.
  if (deeper_than(menubar, kMaxDepth))
    return Err{"the menu is nested more than " + std::to_string(kMaxDepth) + " levels deep"};

  for (const auto& name : shell.menu_actions()) {
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(app, ("app." + name).c_str(), none);
    g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
  }
  shell.menu_actions().clear();
  g_menu_remove_all(shell.menubar());
  MenuBuilder builder(shell);
  for (const auto& item : menubar) builder.add(shell.menubar(), item);
  return ok_unit;
}

}  // namespace qv::shell
