// Live mode's render pump from the page: prepare a run, arm it, stop it, read its status,
// settle and finalize its presentation and change it while it runs. Only the editor window
// may call them. Also the shared-frame playback pump of another platform, which answers that
// nothing started here.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult prepare_live_render_pump(const CommandCall& call);
CommandResult arm_live_render_pump(const CommandCall& call);
CommandResult stop_live_render_pump(const CommandCall& call);
CommandResult get_live_render_pump_status(const CommandCall& call);
CommandResult settle_live_render_pump_presentation(const CommandCall& call);
CommandResult finalize_live_render_pump_presentation(const CommandCall& call);
CommandResult update_live_render_pump_parameters(const CommandCall& call);
CommandResult update_live_render_pump_audio_overrides(const CommandCall& call);

CommandResult start_windows_shared_playback_pump(const CommandCall& call);
CommandResult stop_windows_shared_playback_pump(const CommandCall& call);

}  // namespace qv::commands
