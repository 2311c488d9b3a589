// Relinking the canvas image: a replacement decoded for the page's preview, and the same file
// installed as the canvas image while neither the open project nor the canvas changed.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult read_project_relink_image(const CommandCall& call);
CommandResult commit_project_relink_image(const CommandCall& call);

}  // namespace qv::commands
