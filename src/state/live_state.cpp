#include "state/live_state.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "state/registry.hpp"

namespace qv {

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
