/*
 * Checks which shell operations a window may call. A command string is split into plugin and
 * operation, and that pair is judged together with the window's label. The answer is Granted,
 * Denied for an operation that exists but is not open to that window, or Unknown for one that does
 * not exist. A grant can also carry a scope that limits its argument, and the refusal texts are
 * compared word for word.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

using Kind = CallAccess::Kind;

// Runs the two steps in the order they need: plugin and op hold something to judge only once the
// split has succeeded. Text that does not split gives a default CallAccess, so the Unknown rows
// for malformed commands also depend on what that default is.
CallAccess access(std::string_view window, std::string_view command) {
  std::string_view plugin, op;
  if (!split_shell_call(command, plugin, op)) return {};
  return check_shell_call(window, plugin, op);
}

// Denied and Unknown must stay apart. For example plugin:window|minimize is Granted to main and
// Denied to realtime-output, while plugin:window|teleport is Unknown to both, because no window
// could be granted it.
TEST(ShellPermissions, GrantsPerWindow) {
  struct Case {
    const char* window;
    const char* command;
    Kind expected;
  };
  const Case cases[] = {
      // The editor window: what its page needs of the shell.
      {"main", "plugin:event|emit", Kind::Granted},
      {"main", "plugin:event|emit_to", Kind::Granted},
      {"main", "plugin:window|minimize", Kind::Granted},
      {"main", "plugin:window|toggle_maximize", Kind::Granted},
      {"main", "plugin:window|close", Kind::Granted},
      {"main", "plugin:window|start_dragging", Kind::Granted},
      {"main", "plugin:window|is_maximized", Kind::Granted},
      {"main", "plugin:window|inner_size", Kind::Granted},
      {"main", "plugin:dialog|open", Kind::Granted},
      {"main", "plugin:dialog|save", Kind::Granted},
      {"main", "plugin:dialog|message", Kind::Granted},
      {"main", "plugin:opener|open_url", Kind::Granted},
      {"main", "plugin:opener|open_path", Kind::Granted},
      {"main", "plugin:process|restart", Kind::Granted},
      {"main", "plugin:updater|check", Kind::Granted},
      {"main", "plugin:app|version", Kind::Granted},
      // Facilities the backend keeps to itself.
      {"main", "plugin:store|get", Kind::Denied},
      {"main", "plugin:store|set", Kind::Denied},
      {"main", "plugin:os|platform", Kind::Denied},
      {"main", "plugin:deep-link|get_current", Kind::Denied},
      {"main", "plugin:opener|reveal_item_in_dir", Kind::Denied},
      {"main", "plugin:window|create", Kind::Denied},
      {"main", "plugin:window|set_title", Kind::Denied},
      {"main", "plugin:webview|create_webview", Kind::Denied},
      {"main", "plugin:process|exit", Kind::Denied},
      // The output window may only listen, which never reaches the shell.
      {"realtime-output", "plugin:event|emit", Kind::Denied},
      {"realtime-output", "plugin:window|minimize", Kind::Denied},
      {"realtime-output", "plugin:window|is_fullscreen", Kind::Denied},
      {"realtime-output", "plugin:app|version", Kind::Denied},
      {"realtime-output", "plugin:opener|open_url", Kind::Denied},
      // Any other window gets nothing; labels compare whole and exact.
      {"Main", "plugin:event|emit", Kind::Denied},
      {"main ", "plugin:window|close", Kind::Denied},
      {"", "plugin:window|close", Kind::Denied},
      // Not operations of the shell.
      {"main", "plugin:event|listen", Kind::Unknown},
      {"main", "plugin:window|teleport", Kind::Unknown},
      {"main", "plugin:nothing|emit", Kind::Unknown},
      {"main", "plugin:window|", Kind::Unknown},
      {"main", "plugin:window|Minimize", Kind::Unknown},
      {"main", "plugin:window|mini", Kind::Unknown},
      {"main", "plugin:window", Kind::Unknown},
      {"main", "window|minimize", Kind::Unknown},
      {"realtime-output", "plugin:window|teleport", Kind::Unknown},
  };
  // A failed EXPECT does not end the loop, so one run reports all the rows that differ, named by
  // window and command.
  for (const auto& c : cases) EXPECT_EQ(access(c.window, c.command).kind, c.expected) << c.window << " " << c.command;
}

// For the opener a grant is only half the answer: the scope says whether the argument is held to
// the list of addresses or to the log folder. Opening a dialog has no such limit.
TEST(ShellPermissions, OpenerOperationsCarryTheirScopes) {
  EXPECT_EQ(access("main", "plugin:opener|open_url").scope, CallScope::UrlAllowList);
  EXPECT_EQ(access("main", "plugin:opener|open_path").scope, CallScope::LogFolder);
  EXPECT_EQ(access("main", "plugin:dialog|open").scope, CallScope::None);
}

// The texts quote the command as it was called, with its plugin: prefix.
TEST(ShellPermissions, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("plugin:event|emit"), "Command plugin:event|emit not allowed by ACL");
  EXPECT_EQ(not_found_text("plugin:window|teleport"), "Command plugin:window|teleport not found");
}

}  // namespace
}  // namespace qv::shell
