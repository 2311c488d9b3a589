// The Canvas Output commands: switching the output window, its readiness handshake, the frame
// queue's resolution, take and invalidation, presentation telemetry, output diagnostics, the
// live performance clock, and the Windows-only transports, which answer false here.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult set_realtime_output_enabled(const CommandCall& call);
CommandResult get_realtime_output_enabled(const CommandCall& call);
CommandResult get_realtime_output_readiness_generation(const CommandCall& call);
CommandResult acknowledge_realtime_output_readiness(const CommandCall& call);
CommandResult set_realtime_output_fullscreen(const CommandCall& call);

CommandResult resolve_realtime_output_frame(const CommandCall& call);
CommandResult take_realtime_output_frame(const CommandCall& call);
CommandResult invalidate_realtime_output_frames(const CommandCall& call);

CommandResult get_realtime_output_presentation_session(const CommandCall& call);
CommandResult report_realtime_output_app_presentations(const CommandCall& call);
CommandResult get_realtime_output_presentation_metrics(const CommandCall& call);
CommandResult flush_realtime_output_presentation_metrics(const CommandCall& call);
CommandResult acknowledge_realtime_output_presentation_flush(const CommandCall& call);

CommandResult get_output_diagnostics_mode(const CommandCall& call);
CommandResult set_output_diagnostics_mode(const CommandCall& call);
CommandResult get_output_diagnostics(const CommandCall& call);

CommandResult start_live_performance_clock(const CommandCall& call);
CommandResult update_live_performance_clock(const CommandCall& call);
CommandResult stop_live_performance_clock(const CommandCall& call);

CommandResult init_windows_shared_frame_transport(const CommandCall& call);
CommandResult init_windows_realtime_output_transport(const CommandCall& call);
CommandResult disable_windows_realtime_output_transport(const CommandCall& call);

}  // namespace qv::commands
