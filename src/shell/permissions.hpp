// Which window's page may call which shell operation ("plugin:<plugin>|<operation>"), fixed at
// build time. Grants only add up; nothing denies. The application's own commands are not in
// this table: the dispatcher gates them.
#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

// Targets a granted operation is further confined to.
enum class CallScope { None, UrlAllowList, LogFolder };

struct CallAccess {
  enum class Kind { Unknown, Denied, Granted };
  Kind kind = Kind::Unknown;
  CallScope scope = CallScope::None;
};

// The access of the page in `window_label` to one operation. Unknown when the shell has no
// such operation.
CallAccess check_shell_call(std::string_view window_label, std::string_view plugin, std::string_view operation);

// Splits "plugin:<plugin>|<operation>"; false when the name is not of that form.
bool split_shell_call(std::string_view command, std::string_view& plugin, std::string_view& operation);

// The refusal texts of the shell.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace qv::shell
