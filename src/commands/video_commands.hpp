// The page's video files: import (as the document's source or as a layer), single decoded
// frames, the working file of a source, and dropping every source.
#pragma once

#include <chrono>

#include "commands/command.hpp"
#include "video/video_source.hpp"

namespace qv::commands {

inline constexpr std::chrono::milliseconds kVideoPrefetchWarmLimit{10000};

// Judges the page's `path` (a regular file inside the granted roots), probes it, measures its
// keyframe spacing and registers it.
Result<VideoRegistration> register_video_source(const CommandCall& call, VideoSourceStore& store);
// Probes and registers a file the caller opened itself; `real_path` is its resolved path.
Result<VideoRegistration> register_video_file(VideoSourceStore& store, int fd, const std::string& real_path);

CommandResult import_video_source(const CommandCall& call);
CommandResult import_video_layer(const CommandCall& call);
CommandResult decode_video_frame(const CommandCall& call);
CommandResult get_video_working_path(const CommandCall& call);
// Registers the page's playback as a prefetch consumer and answers once its stream is warm (at
// most kVideoPrefetchWarmLimit), or with why it is not; stopping removes it under its key.
CommandResult start_video_prefetch(const CommandCall& call);
CommandResult stop_video_prefetch(const CommandCall& call);
CommandResult clear_video_sources(const CommandCall& call);

}  // namespace qv::commands
