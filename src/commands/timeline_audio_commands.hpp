// The timeline's playback sources: leases, raw and authored preparations, releases.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult reserve_timeline_audio_playback_source_lease(const CommandCall& call);
CommandResult prepare_timeline_audio_playback_source(const CommandCall& call);
CommandResult release_timeline_audio_playback_source(const CommandCall& call);

}  // namespace qv::commands
