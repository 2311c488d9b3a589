// The one reading of a `path` argument for every command that opens a file the page names.
#pragma once

#include <string>

#include "commands/command.hpp"

namespace qv::commands {

// The `path` argument, refused before the file system sees it unless it is absolute, holds no
// NUL byte and, when it exists, names a regular file.
Result<std::string> page_file_path(const CommandCall& call);

}  // namespace qv::commands
