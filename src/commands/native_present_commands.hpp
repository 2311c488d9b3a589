// Native canvas presentation from the page: the lifecycle it reads and the frames it pushes as
// raw byte bodies with their hand-off identity in two request headers.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult get_native_present_lifecycle(const CommandCall& call);
CommandResult native_present_frame(const CommandCall& call);
CommandResult native_present_render_payload(const CommandCall& call);

}  // namespace qv::commands
