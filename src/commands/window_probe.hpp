// The developer window probe: switches the editor window between windowed, maximized and
// fullscreen within an automation request's deadline and reports its native state before and
// after. Every read and change of the window runs on the main thread and is waited for with a
// time-out, so a window system that never answers (no window manager) cannot hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "commands/command.hpp"
#include "document/wire_records.hpp"

namespace qv::commands {

using ProbeDeadline = std::chrono::steady_clock::time_point;
// In order: fullscreen off, fullscreen on, maximize, restore from maximized.
using WindowProbeMutation = AppHandle::WindowModeChange;

struct WindowDriveOutcome {
  Result<document::WindowProbeState> state;
  bool transition_attempted = false;
};

Result<document::WindowProbeState> capture_native_window_snapshot(AppHandle& app, std::string_view window,
                                                                  ProbeDeadline deadline);
Status<> apply_native_window_mutation(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                      WindowProbeMutation kind);
// Watches the window until the flag `kind` aims at holds over three snapshots of one geometry.
Result<document::WindowProbeState> confirm_native_window_mutation(AppHandle& app, std::string_view window,
                                                                  ProbeDeadline deadline, WindowProbeMutation kind);
WindowDriveOutcome drive_window_to_flags(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                         bool fullscreen, bool maximized);
Status<> window_settle_pause(ProbeDeadline deadline);

// The request deadline on the monotonic clock from the request's expiry in Unix milliseconds.
Result<ProbeDeadline> compute_probe_deadline(std::uint64_t expires_at_unix_ms, std::uint64_t now_unix_ms,
                                             ProbeDeadline now);
Status<> require_transition_budget(ProbeDeadline deadline, ProbeDeadline now);
// Hidden, unfocused, minimized or covered: only the user can bring the window back.
bool needs_user_activation(const document::WindowProbeState& state);

CommandResult set_dev_window_probe_mode(const CommandCall& call);

}  // namespace qv::commands
