// The timeline's frames rendered by the backend at a preview scale: one frame, or a batch that
// shares one stable-prefix render. Both answer raw bytes (9-byte image headers, then RGBA).
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult render_animation_preview_frame(const CommandCall& call);
CommandResult render_animation_preview_frames(const CommandCall& call);

}  // namespace qv::commands
