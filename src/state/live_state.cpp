#include "state/live_state.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "state/registry.hpp"

namespace qv {

void stop_live_performance_clock_task(LivePerformanceClockState& state) {
  auto lock = state.slot.lock();
  if (!lock.ok()) return;
  LiveClockSlot& s = **lock;
  s.generation = next_generation(s.generation);
  state.published_generation->store(s.generation, std::memory_order_release);
  s.pulse_running = false;
  s.activity.reset();
}

void drain_live_render_pump_in_background(LiveRenderPumpRuntimeState& state) {
  auto lock = state.runs.lock();
  if (!lock.ok()) return;
  LiveRenderPumpRuns& r = **lock;
  for (auto& [id, run] : r.runs) {
    run.stopped = true;
    run.stop_reason = "superseded";
    r.finished.push_back(run);
  }
  r.runs.clear();
  r.active_run.reset();
}

std::atomic<std::uint64_t>& shared_playback_run_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace qv
