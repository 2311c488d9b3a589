// Checks for relinking a project's missing media: whether the files the project names can be
// read, and whether a replacement the user picked is the right kind of file (and, with the
// saved checksum, the very file the project was made from). Nothing is changed by them.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult inspect_project_media_paths(const CommandCall& call);
CommandResult validate_project_relink(const CommandCall& call);

}  // namespace qv::commands
