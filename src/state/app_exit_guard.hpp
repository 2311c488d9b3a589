// The exit guard: while the page has armed it, quits and closes of the editor window are held
// and announced to the page, which approves the exit once nothing would be lost.
#pragma once

#include <atomic>

#include "state/webview_health.hpp"

namespace qv {

class AppExitGuard {
 public:
  std::atomic<bool> ready{false};     // the page can answer exit requests
  std::atomic<bool> approved{false};  // the page approved quitting; never cleared
  // How long a held exit waits for a sign of life from the page before it goes ahead.
  LivenessTimings page_silence{};
};

// The code with which the shell ends the process to restart it (after an update); never held.
inline constexpr int kRestartExitCode = 2147483647;

}  // namespace qv
