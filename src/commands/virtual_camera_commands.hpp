// The virtual camera commands: observe, set up and switch the camera feed, which shows what
// Canvas Output shows. Each answers the bridge's status as read after its action.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace qv::commands {

struct CameraStatus {
  bool running = false;
  std::string installation;
  bool bundled = false;
  std::optional<std::string> error;
  std::optional<std::string> setup_message;
};

// The bridge's status text as a record; the JSON reader's message on malformed text.
Result<CameraStatus> parse_camera_status(std::string_view text);
std::string serialize_camera_status(const CameraStatus& status);

CommandResult get_virtual_camera_status(const CommandCall& call);
CommandResult install_virtual_camera(const CommandCall& call);
CommandResult set_virtual_camera_enabled(const CommandCall& call);

}  // namespace qv::commands
