// Live video: sessions the page pushes camera frames into, and desktop capture sessions.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult create_live_video_session(const CommandCall& call);
CommandResult stop_live_video(const CommandCall& call);
CommandResult push_live_video_frame(const CommandCall& call);
CommandResult list_desktop_video_sources(const CommandCall& call);
CommandResult start_desktop_video(const CommandCall& call);

}  // namespace qv::commands
