// Live video: sessions the page pushes camera frames into, and desktop capture sessions.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult create_live_video_session(const CommandCall& call);
CommandResult stop_live_video(const CommandCall& call);
CommandResult push_live_video_frame(const CommandCall& call);
CommandResult list_desktop_video_sources(const CommandCall& call);
CommandResult start_desktop_video(const CommandCall& call);

// The frame a page pushes: width and height (32-bit little-endian) and width x height x 4 RGBA
// bytes. The pixels' offset in the body, or the text for a body that is not one.
Result<std::size_t> check_live_frame_body(const Bytes& body, std::uint32_t& width, std::uint32_t& height);

}  // namespace qv::commands
