// The control-input commands: MIDI ports, the session's start, poll, discard, stop and status.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult list_control_midi_ports(const CommandCall& call);
CommandResult start_control_input(const CommandCall& call);
CommandResult poll_control_input(const CommandCall& call);
CommandResult discard_control_input_events(const CommandCall& call);
CommandResult stop_control_input(const CommandCall& call);
CommandResult get_control_input_status(const CommandCall& call);

}  // namespace qv::commands
