// The one reading of a `path` argument for every command that opens or writes a file the page
// names.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace qv::commands {

// The `path` argument (or the one under `key`), refused before the file system sees it unless
// it is absolute, holds no NUL byte, when it exists names a regular file, and lies in what the
// user granted (FileGrants: dialog picks, documents from the system, the editor's own
// temporary media).
Result<std::string> page_file_path(const CommandCall& call, std::string_view key = "path");

// The same checks for a path that does not come from the arguments.
Status<> check_page_file_path(const CommandCall& call, const std::string& path);

// The access checks alone (absolute, no NUL, granted): a folder or other non-regular file the
// user may reach is the reader's failure to report, not a denial.
Result<std::string> page_file_path_to_read(const CommandCall& call);

}  // namespace qv::commands
