// The virtual camera commands: observe, set up and switch the camera feed, which shows what
// Canvas Output shows. Each answers the bridge's status as read after its action.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult get_virtual_camera_status(const CommandCall& call);
CommandResult install_virtual_camera(const CommandCall& call);
CommandResult set_virtual_camera_enabled(const CommandCall& call);

}  // namespace qv::commands
