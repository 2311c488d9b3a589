// The live audio commands: the input list, the session's start, controls, frame and stop,
// its takes and its performance counters.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult list_audio_input_devices(const CommandCall& call);
CommandResult start_live_audio(const CommandCall& call);
CommandResult stop_live_audio(const CommandCall& call);
CommandResult set_live_audio_input_levels(const CommandCall& call);
CommandResult set_live_audio_file_transport(const CommandCall& call);
CommandResult set_live_audio_tempo_grid_enabled(const CommandCall& call);
CommandResult set_live_audio_beat_controls(const CommandCall& call);
CommandResult set_live_audio_monitor_playback(const CommandCall& call);
CommandResult get_live_audio_frame(const CommandCall& call);
CommandResult start_live_audio_take_recording(const CommandCall& call);
CommandResult finish_live_audio_take_recording(const CommandCall& call);
CommandResult cancel_live_audio_take_recording(const CommandCall& call);
CommandResult get_live_audio_performance_snapshot(const CommandCall& call);
CommandResult configure_live_audio_performance(const CommandCall& call);

}  // namespace qv::commands
