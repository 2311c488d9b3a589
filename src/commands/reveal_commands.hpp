// Showing a recent file or a finished export in the desktop's file manager, only inside the
// user's own folders, the temporary folder, or where an export of this process wrote.
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"

namespace qv {

// Music, Videos, Documents, Downloads and Desktop (XDG, else their usual names in the home
// folder), then the temporary folder; built afresh at every call.
std::vector<std::string> allowed_reveal_roots();

namespace commands {
CommandResult reveal_recent_file(const CommandCall& call);
}

}  // namespace qv
