// The sign-in commands of the page: start, complete, refresh and sign-out.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult start_auth_sign_in(const CommandCall& call);
CommandResult complete_auth_callback(const CommandCall& call);
CommandResult refresh_auth_session(const CommandCall& call);
CommandResult sign_out_auth_session(const CommandCall& call);

}  // namespace qv::commands
