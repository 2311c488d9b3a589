// The live performance clock: while Live mode performs, a pulse thread sends the editor window
// "quorvane:live-performance-clock-pulse" at the rate the page asked for. Pulses keep to the
// schedule of their start (missed ticks are skipped, never sent in a burst), and at most one
// pulse waits for the main thread: a newer one replaces it, so a stalled main thread builds up
// no backlog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "state/activity_guard.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;

inline constexpr double kLiveClockMaxFps = 120;

struct LivePulseTask;  // one run of pulses

struct LiveClockSlot {
  std::optional<double> target_fps;
  std::optional<AppNapGuard> pulse_activity;
  std::uint64_t generation = 0;
  std::uint64_t pulse_epoch = 0;
  std::shared_ptr<LivePulseTask> pulse_task;
};

class LivePerformanceClockState {
 public:
  LivePerformanceClockState() = default;
  LivePerformanceClockState(const LivePerformanceClockState&) = delete;
  LivePerformanceClockState& operator=(const LivePerformanceClockState&) = delete;
  // Stops the clock; the pulse thread is joined.
  ~LivePerformanceClockState();

  std::shared_ptr<std::atomic<std::uint64_t>> published_pulse_epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  Guarded<LiveClockSlot> slot{"LivePerformanceClockState poisoned"};
};

// The pulse period for a rate of 1 to 120 a second, to the nearest nanosecond.
Result<std::chrono::nanoseconds> validate_live_clock_fps(double target_fps);

Result<std::uint64_t> start_live_performance_clock(AppHandle& app, LivePerformanceClockState& state,
                                                   double target_fps);
Result<bool> update_live_performance_clock(AppHandle& app, LivePerformanceClockState& state,
                                           std::uint64_t generation, double target_fps);
Result<bool> stop_live_performance_clock(LivePerformanceClockState& state, std::uint64_t generation);
// Stops whatever clock runs, generation unchecked (the editor window closing or reloading).
void stop_live_performance_clock_task(LivePerformanceClockState& state);

}  // namespace qv
