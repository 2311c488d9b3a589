#include "state/live_state.hpp"

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "state/registry.hpp"

namespace qv {

bool disable_realtime_output(RealtimeOutputState& state) {
  state.enabled.store(false, std::memory_order_release);
  auto lock = state.session.lock();
  if (!lock.ok()) return false;
  CanvasOutputSession& s = **lock;
  bool was_active = s.active;
  s.active = false;
  s.session_generation = next_generation(s.session_generation);
  s.presented_document.reset();
  s.queued_frames.clear();
  s.activity.reset();
  return was_active;
}

void emit_realtime_output_state(AppHandle& app, bool enabled) {
  auto sent = app.emit("quorvane:realtime-output-state", enabled ? "true" : "false", "main");
  if (!sent.ok())
    log::warn("quorvane::realtime_output", "could not emit realtime output lifecycle state", {{"error", sent.error()}});
}

void stop_live_performance_clock_task(LivePerformanceClockState& state) {
  auto lock = state.slot.lock();
  if (!lock.ok()) return;
  LiveClockSlot& s = **lock;
  s.generation = next_generation(s.generation);
  state.published_generation->store(s.generation, std::memory_order_release);
  s.pulse_running = false;
  s.activity.reset();
}

std::atomic<std::uint64_t>& shared_playback_run_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

void release_live_outputs_of_window(AppHandle& app, std::string_view label, PageLoadEvent event) {
  if (event != PageLoadEvent::Started) return;
  if (label == "main") {
    if (auto* clock = app.state().find<LivePerformanceClockState>()) stop_live_performance_clock_task(*clock);
  } else if (label == "realtime-output") {
    auto* output = app.state().find<RealtimeOutputState>();
    if (!output) return;
    auto lock = output->session.lock();
    if (!lock.ok() || !(*lock)->active) return;
    (*lock)->presented_document.reset();
    (*lock)->telemetry_generation = next_generation((*lock)->telemetry_generation);
  }
}

std::shared_ptr<RealtimeOutputState> create_realtime_output_state() { return std::make_shared<RealtimeOutputState>(); }

}  // namespace qv
