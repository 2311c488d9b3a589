// The support dialog's commands: a diagnostics bundle saved as a zip, and a ticket sent to
// the account service.
#pragma once

#include <string>

#include "commands/command.hpp"

namespace qv::commands {

// `path` with its extension made ".zip" (added when its name has none).
std::string support_bundle_target(const std::string& path);

CommandResult save_support_bundle(const CommandCall& call);
CommandResult submit_support_ticket(const CommandCall& call);

}  // namespace qv::commands
