/*
 * Decides whether a window may run a shell operation by searching a compile-time table.
 * split_shell_call cuts a command into the plugin and operation that check_shell_call looks up
 * together with the window's label. The lookup ends in a grant carrying the row's scope, in a
 * denial when the operation is listed but not for this window, or in a default CallAccess when no
 * row lists it.
 */
#include "shell/permissions.hpp"

#include <array>

#include "shell/protocol.hpp"

namespace qv::shell {

namespace {

// Used as bits, so a row could name several windows or-ed together. kNoWindow is zero and fails
// the mask test from either side, as a row's windows or as a caller's.
enum Windows : unsigned { kNoWindow = 0, kMain = 1 };

// A plugin may have several rows; operations need separate ones where their windows or scope
// differ.
struct GrantRow {
  std::string_view plugin;
  std::string_view operations;  // separated by blanks
  unsigned windows;
  // Handed back with a grant, not enforced here: applying it is left to the caller.
  CallScope scope = CallScope::None;
};

// Listening to events is page-local (the page keeps its listeners and the shell calls
// window.__QV_IPC__.event for every event), so the output window, which may only listen, is
// granted no shell operation at all. Rows granted to no window still name operations the shell
// has: their callers are refused by the table, not told the operation does not exist.
constexpr std::array kGrants{
    GrantRow{"app",
             "version name shell_version identifier bundle_type supports_multiple_windows register_listener "
             "remove_listener",
             kMain},
    GrantRow{"event", "emit emit_to", kMain},
    GrantRow{"image", "new from_bytes from_path rgba size", kMain},
    GrantRow{"menu",
             "new create_default append prepend insert remove remove_at items get popup set_as_app_menu "
             "set_as_window_menu set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp text set_text "
             "is_enabled set_enabled is_checked set_checked set_accelerator set_icon",
             kMain},
    GrantRow{"path", "basename dirname extname is_absolute join normalize resolve resolve_directory", kMain},
    GrantRow{"resources", "close", kMain},
    GrantRow{"tray",
             "new get_by_id remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
             "set_temp_dir_path set_title set_tooltip set_visible",
             kMain},
    GrantRow{"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size", kMain},
    GrantRow{"webview", "create_webview create_webview_window", kNoWindow},
    GrantRow{"window",
             "title theme scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
             "is_maximized is_minimized is_focused is_decorated is_resizable is_maximizable is_minimizable "
             "is_closable is_visible is_enabled is_always_on_top current_monitor primary_monitor "
             "available_monitors monitor_from_point cursor_position get_all_windows activity_name "
             "scene_identifier",
             kMain},
    GrantRow{"window",
             "center close maximize minimize unmaximize toggle_maximize set_fullscreen set_size "
             "set_min_size start_dragging",
             kMain},
    GrantRow{"window", "create show hide set_position set_title set_focus set_decorations", kNoWindow},
    GrantRow{"dialog", "open save message", kMain},
    GrantRow{"opener", "open_url", kMain, CallScope::UrlAllowList},
    GrantRow{"opener", "open_path", kMain, CallScope::LogFolder},
    GrantRow{"opener", "reveal_item_in_dir", kNoWindow},
    GrantRow{"process", "restart", kMain},
    GrantRow{"process", "exit", kNoWindow},
    GrantRow{"updater", "check download download_and_install install", kMain},
    GrantRow{"crash-reporter", "breadcrumb envelope", kMain},
    GrantRow{"store", "load get_store set get has delete clear reset keys values entries length reload save",
             kNoWindow},
    GrantRow{"os", "platform version os_type family arch locale hostname exe_extension", kNoWindow},
    GrantRow{"deep-link", "get_current register unregister is_registered", kNoWindow},
};

// Compares whole words, so "set" does not match inside "set_size". For "emit_to" in "emit
// emit_to", the first blank is at 4 and "emit" differs; five characters are dropped, no blank is
// left, and the remaining "emit_to" matches.
bool lists(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    auto end = words.find(' ');
    if (words.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
  return false;
}

// The match is exact and case-sensitive. Any other label gets no bit, so that window is denied
// every listed operation.
unsigned window_bit(std::string_view label) { return label == "main" ? kMain : kNoWindow; }

}  // namespace

CallAccess check_shell_call(std::string_view window_label, std::string_view plugin, std::string_view operation) {
  CallAccess access;
  // An empty word would match between two adjacent blanks in a row, so it is turned away before
  // the search.
  if (operation.empty()) return access;
  for (const auto& row : kGrants) {
    if (row.plugin != plugin || !lists(row.operations, operation)) continue;
    // The first granting row ends the search, so its scope is the one that counts if a later row
    // lists the same operation.
    if (row.windows & window_bit(window_label)) return {CallAccess::Kind::Granted, row.scope};
    // Only noted, not returned, because a later row may still grant the operation. For "main"
    // asking for the window plugin's "create", only the kNoWindow row lists it, 0 & 1 is 0, and
    // the denial stands.
    access.kind = CallAccess::Kind::Denied;
  }
  return access;
}

// The two outputs are views into command's storage, so they must not outlive it, and they are left
// untouched when the result is false.
bool split_shell_call(std::string_view command, std::string_view& plugin, std::string_view& operation) {
  if (!command.starts_with(kPluginPrefix)) return false;
  command.remove_prefix(kPluginPrefix.size());
  // Splits at the first bar: "window|set_size" after the prefix gives "window" and "set_size", and
  // any further bar stays in the operation. Either part may come out empty; an empty operation is
  // dealt with in check_shell_call.
  auto bar = command.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = command.substr(0, bar);
  operation = command.substr(bar + 1);
  return true;
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace qv::shell
