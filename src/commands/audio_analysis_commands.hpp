// The offline analysis commands: analyse a file (answered from memory when it is unchanged),
// cancel the runs of a path, and forget every analysis.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult analyze_audio(const CommandCall& call);
CommandResult cancel_audio_analysis(const CommandCall& call);
CommandResult clear_audio_analyses(const CommandCall& call);

}  // namespace qv::commands
