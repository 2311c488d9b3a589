// Audio-driven parameter values the page pushes to a running Live render pump.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// Checks the snapshot; with no Live render pump run to take it, answers false.
CommandResult update_live_render_pump_audio_overrides(const CommandCall& call);

}  // namespace qv::commands
