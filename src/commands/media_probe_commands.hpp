// The page's questions about a media file, answered by ffprobe: a video's stream facts and an
// audio file's first stream.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult probe_video_metadata(const CommandCall& call);
CommandResult probe_audio_source(const CommandCall& call);

}  // namespace qv::commands
