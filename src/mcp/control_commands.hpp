// The automation commands the page calls from its settings: switching AI control on and off,
// the status it shows, its readiness, the GPU warm-up wait and client pairing.
#pragma once

#include "commands/command.hpp"

namespace qv::mcp {

// Another window of the editor (a preview, a detached panel) never drives automation.
Status<> from_main_window(const CommandCall& call);

CommandResult set_automation_control_enabled(const CommandCall& call);
CommandResult get_automation_control_status(const CommandCall& call);
CommandResult set_mcp_editor_ready(const CommandCall& call);
CommandResult wait_for_automation_gpu_precompile(const CommandCall& call);
CommandResult pair_mcp_client(const CommandCall& call);
CommandResult revoke_mcp_client(const CommandCall& call);
CommandResult get_mcp_client_config(const CommandCall& call);

}  // namespace qv::mcp
