// The timeline's frames rendered by the backend at a preview scale: one frame, or a batch that
// shares one stable-prefix render. Both answer raw bytes (9-byte image headers, then RGBA).
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult render_animation_preview_frame(const CommandCall& call);
CommandResult render_animation_preview_frames(const CommandCall& call);

// The export and its session; failures of the first two answer the error record as JSON text.
CommandResult export_animation(const CommandCall& call);
CommandResult retry_encode_animation(const CommandCall& call);
CommandResult cancel_animation_export(const CommandCall& call);
CommandResult discard_animation_export_artifacts(const CommandCall& call);
CommandResult get_animation_export_session(const CommandCall& call);
CommandResult estimate_animation_render_time(const CommandCall& call);

// What the export dialog may offer, from the encoders probed at start-up.
CommandResult verify_ffmpeg_available(const CommandCall& call);
CommandResult get_supported_export_formats(const CommandCall& call);
CommandResult get_supported_codecs(const CommandCall& call);

}  // namespace qv::commands
