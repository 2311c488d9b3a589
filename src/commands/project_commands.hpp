// The open project's lifecycle commands.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// Command handlers for the single open project; each takes the call and answers with a reply or an
// error text.
CommandResult create_new_project(const CommandCall& call);
CommandResult get_current_project(const CommandCall& call);
CommandResult is_project_dirty(const CommandCall& call);
CommandResult mark_project_dirty(const CommandCall& call);
CommandResult close_current_project(const CommandCall& call);

}  // namespace qv::commands
