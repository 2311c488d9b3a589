// The application menu bar, built from the backend's menu tree. Every command item is an
// application action of its own, so items can be enabled one by one; choosing one hands its id
// to the backend. Separators split a menu into sections; platform items (Quit, Cut, Copy …) are
// performed here. Shortcuts are shown beside the labels but not bound: the page dispatches its
// keys itself, so a key typed into a field stays in the field and a shortcut runs once.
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

struct Standard {
  const char* kind;
  const char* label;
  const char* action;  // detailed action name
};

// The platform items; the editing ones act on the web view of the active window.
constexpr Standard kStandard[] = {
    {"quit", "Quit", "app.quit"},
    {"cut", "Cut", "app.std-cut"},
    {"copy", "Copy", "app.std-copy"},
    {"paste", "Paste", "app.std-paste"},
    {"select_all", "Select All", "app.std-select-all"},
    {"minimize", "Minimize", "app.std-minimize"},
    {"fullscreen", "Toggle Full Screen", "app.std-fullscreen"},
    {"close_window", "Close Window", "app.std-close-window"},
};

GtkShell::Window* active_window(GtkShell& shell) {
  GtkWindow* active = gtk_application_get_active_window(shell.application());
  for (auto* w : shell.windows())
    if (w->window == active) return w;
  return nullptr;
}

void perform_standard(GtkShell& shell, std::string_view kind) {
  auto* w = active_window(shell);
  if (!w) return;
  if (kind == "cut") webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_CUT);
  if (kind == "copy") webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_COPY);
  if (kind == "paste") webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE);
  if (kind == "select_all") webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  if (kind == "minimize") gtk_window_minimize(w->window);
  if (kind == "close_window") gtk_window_close(w->window);
  if (kind == "fullscreen") {
    if (gtk_window_is_fullscreen(w->window))
      gtk_window_unfullscreen(w->window);
    else
      gtk_window_fullscreen(w->window);
  }
}

// The platform actions exist once for the application's life.
void ensure_standard_actions(GtkShell& shell) {
  GActionMap* map = G_ACTION_MAP(shell.application());
  for (const auto& s : kStandard) {
    std::string name = std::string(s.action).substr(4);  // without "app."
    if (g_action_map_lookup_action(map, name.c_str()) || name == "quit") continue;
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    struct Target {
      GtkShell* shell;
      std::string kind;
    };
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, Target* t) { perform_standard(*t->shell, t->kind); }),
        new Target{&shell, s.kind}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
  }
}

const Standard* find_standard(std::string_view kind) {
  for (const auto& s : kStandard)
    if (kind == s.kind) return &s;
  return nullptr;
}

// The bar's shape: every label, id, shortcut, separator and platform item, in order.
void describe(const std::vector<MenuItem>& items, std::string& out) {
  for (const auto& item : items) {
    out += item.separator ? "|-" : item.standard.empty() ? "|" : "|std:" + item.standard;
    out += item.id + "\x1f" + item.label + "\x1f" + item.accelerator;
    if (!item.children.empty() || (item.id.empty() && !item.separator && item.standard.empty())) {
      out += "{";
      describe(item.children, out);
      out += "}";
    }
  }
}

class MenuBuilder {
 public:
  explicit MenuBuilder(GtkShell& shell) : shell_(shell) {}

  // A menu's items go into sections split at the separators.
  void add_all(GMenu* parent, const std::vector<MenuItem>& items) {
    GMenu* section = g_menu_new();
    bool sectioned = false;
    for (const auto& item : items) {
      if (item.separator) {
        g_menu_append_section(parent, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        sectioned = true;
        continue;
      }
      add(sectioned ? section : parent, item);
    }
    if (sectioned) g_menu_append_section(parent, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }

 private:
  void add(GMenu* parent, const MenuItem& item) {
    if (!item.standard.empty()) {
      if (const auto* s = find_standard(item.standard)) g_menu_append(parent, s->label, s->action);
      return;
    }
    if (!item.children.empty() || item.id.empty()) {
      // A submenu, shown even while it has no items.
      GMenu* submenu = g_menu_new();
      add_all(submenu, item.children);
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

    GMenuItem* entry = g_menu_item_new(menu_label(item.label).c_str(), ("app." + name).c_str());
    if (!item.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      if (gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods))
        g_menu_item_set_attribute(entry, "accel", "s", item.accelerator.c_str());
      else
        log::warn(kTarget, "menu accelerator not understood", {{"id", item.id}, {"accelerator", item.accelerator}});
    }
    g_menu_append_item(parent, entry);
    g_object_unref(entry);
  }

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

// The enabled states of the command items, in the order their actions were made.
void collect_enabled(const std::vector<MenuItem>& items, std::vector<bool>& out) {
  for (const auto& item : items) {
    if (item.separator || !item.standard.empty()) continue;
    if (!item.children.empty() || item.id.empty())
      collect_enabled(item.children, out);
    else
      out.push_back(item.enabled);
  }
}

}  // namespace

Status<> build_menu_bar(GtkShell& shell, const std::vector<MenuItem>& menubar) {
  GtkApplication* app = shell.application();
  if (!app) return Err{"the application is not running"};
  // Checked before anything changes, so a refused tree leaves the installed menu as it was.
  if (deeper_than(menubar, kMaxDepth))
    return Err{"the menu is nested more than " + std::to_string(kMaxDepth) + " levels deep"};

  std::string shape;
  describe(menubar, shape);
  if (shape == shell.menu_shape()) {
    // The same items: only their enabled states change, and an open menu stays open.
    std::vector<bool> enabled;
    collect_enabled(menubar, enabled);
    for (std::size_t i = 0; i < enabled.size() && i < shell.menu_actions().size(); ++i)
      if (auto* action = g_action_map_lookup_action(G_ACTION_MAP(app), shell.menu_actions()[i].c_str()))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled[i]);
    return ok_unit;
  }

  ensure_standard_actions(shell);
  for (const auto& name : shell.menu_actions()) g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
  shell.menu_actions().clear();
  g_menu_remove_all(shell.menubar());
  MenuBuilder builder(shell);
  for (const auto& item : menubar) {
    GMenu* submenu = g_menu_new();
    builder.add_all(submenu, item.children);
    g_menu_append_submenu(shell.menubar(), menu_label(item.label).c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  shell.menu_shape() = std::move(shape);
  return ok_unit;
}

}  // namespace qv::shell
