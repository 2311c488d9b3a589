// Keeps long work (exports, analyses, the live output) from being throttled while it runs: a
// logind idle inhibitor held by a guard, released with it. Without logind the guard holds
// nothing but still keeps its begin and end lines.
#pragma once

#include <string>

namespace qv {

class AppNapGuard {
 public:
  AppNapGuard(AppNapGuard&& other) noexcept;
  AppNapGuard& operator=(AppNapGuard&& other) noexcept;
  AppNapGuard(const AppNapGuard&) = delete;
  AppNapGuard& operator=(const AppNapGuard&) = delete;
  // Runs `end_app_nap_activity`.
  ~AppNapGuard();

  // Whether the system granted an inhibitor (logind reachable and willing).
  bool holds_inhibitor() const { return inhibitor_fd_ >= 0; }

 private:
  friend AppNapGuard begin_app_nap_activity(std::string reason);
  explicit AppNapGuard(int inhibitor_fd) : active_(true), inhibitor_fd_(inhibitor_fd) {}
  void end_app_nap_activity() noexcept;

  bool active_ = false;    // false once ended or moved from
  int inhibitor_fd_ = -1;  // the descriptor logind returned; closing it ends the inhibition
};

// User-initiated and latency-critical, as the activity options of the original platform.
inline constexpr unsigned long long kAppNapOptionsBits = 0xFF00FFFFFFull;

// Never fails; the call to logind waits at most half a second.
AppNapGuard begin_app_nap_activity(std::string reason);

}  // namespace qv
