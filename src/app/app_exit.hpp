// The exit guard: while the page has armed it, quits and closes of the editor window are held
// and announced to the page, which approves the exit once nothing would be lost.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "app/webview_health.hpp"

namespace qv {

class AppHandle;

class AppExitGuard {
 public:
  std::atomic<bool> ready{false};     // the page can answer exit requests
  std::atomic<bool> approved{false};  // the page approved quitting; never cleared
  // How long a held exit waits for a sign of life from the page before it goes ahead.
  LivenessTimings page_silence{};
};

// The code with which the shell ends the process to restart it (after an update); never held.
inline constexpr int kRestartExitCode = 2147483647;

// Exit requested with an optional code; returns true when this exit must be cancelled.
bool on_exit_requested(AppHandle& app, std::optional<int> code);
// The editor or output window asked to close; returns true when the close is prevented.
bool on_window_close_requested(AppHandle& app, std::string_view label);
void on_window_destroyed(AppHandle& app, std::string_view label);
void on_window_focus(AppHandle& app, std::string_view label, bool focused);
void on_page_load_started(AppHandle& app, std::string_view label);
void on_page_load_finished(AppHandle& app, std::string_view label);

}  // namespace qv
