// Native canvas presentation from the page: the lifecycle it reads, the frames it pushes as raw
// byte bodies with their hand-off identity in two request headers, the viewport it sends and
// the clear that retires every frame made before it.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult get_native_present_lifecycle(const CommandCall& call);
CommandResult set_native_present_enabled(const CommandCall& call);
CommandResult get_native_present_health(const CommandCall& call);
CommandResult get_native_present_diagnostics(const CommandCall& call);
CommandResult configure_native_present_diagnostics(const CommandCall& call);
CommandResult native_present_frame(const CommandCall& call);
CommandResult native_present_render_payload(const CommandCall& call);
CommandResult present_pending_frame(const CommandCall& call);
CommandResult set_native_present_viewport(const CommandCall& call);
CommandResult clear_pending_native_frame(const CommandCall& call);

}  // namespace qv::commands
