// The audio file commands: a waveform overview of a source and a mix of several sources into
// one prepared WAV file.
#pragma once

#include "commands/command.hpp"
#include "state/file_grants.hpp"
#include "state/timeline_audio.hpp"

namespace qv::commands {

CommandResult get_audio_waveform(const CommandCall& call);
CommandResult prepare_audio_mix(const CommandCall& call);

// The audio file the page names, judged against the grants and opened; a file that cannot be
// read answers "audio file not found: <path>".
Result<GrantedFile> open_audio_source(const CommandCall& call, const std::string& path);
// The timeline audio state, or the text of a state that was never managed.
Result<TimelineAudioPreparationState*> timeline_state(const CommandCall& call);

}  // namespace qv::commands
