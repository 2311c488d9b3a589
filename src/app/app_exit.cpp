#include "app/app_exit.hpp"

#include "audio/live_session.hpp"
#include "audio/timeline_playback.hpp"
#include "control_input/service.hpp"
#include "host/app_handle.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "live/live_video_capture.hpp"
#include "logging/logging.hpp"
#include "output/live_clock.hpp"
#include "output/realtime_output.hpp"
#include "state/live_state.hpp"
#include "state/media_state.hpp"
#include "state/registry.hpp"
#include "state/webview_health.hpp"

namespace qv {

namespace {

bool guard_holds(AppHandle& app) {
  auto* guard = app.state().find<AppExitGuard>();
  if (!guard) return false;
  bool ready = guard->ready.load(std::memory_order_acquire);
  return ready && !guard->approved.load(std::memory_order_acquire);
}

// The page's live sessions end with the page or window they belong to.
void end_page_sessions(AppHandle& app) {
  StateRegistry& s = app.state();
  if (auto* v = s.find<LiveVideoState>()) clear_live_video_sessions(*v);
  if (auto* c = s.find<control_input::ControlInputState>()) control_input::stop_control_input_service(*c);
  if (auto* t = s.find<TimelineAudioPreparationState>()) audio::cancel_timeline_audio_preparations(*t);
}

// Long: a capture ends within a frame once its session is gone; only a stuck source takes longer.
constexpr std::chrono::seconds kCaptureJoinWait{10};

void drain_live_render_pump(AppHandle& app) {
  if (auto* pump = app.state().find<LiveRenderPumpRuntimeState>()) drain_live_render_pump_in_background(*pump, app);
}

void end_editor_window_outputs(AppHandle& app) {
  StateRegistry& s = app.state();
  if (auto* clock = s.find<LivePerformanceClockState>()) stop_live_performance_clock_task(*clock);
  if (auto* output = s.find<RealtimeOutputState>()) (void)disable_realtime_output(*output);
  if (app.has_window(kCanvasOutputLabel)) (void)app.close_window(kCanvasOutputLabel);
  drain_live_render_pump(app);
}

}  // namespace

// A held exit waits for the page only while the page is alive: when it answers neither the
// exit request nor two liveness pings, nothing can approve the exit any more, so it goes ahead
// rather than leaving the user with an editor that cannot be quit.
void end_exit_wait_for_a_silent_page(AppHandle& app) {
  auto* guard = app.state().find<AppExitGuard>();
  auto* health = app.state().find<WebviewHealth>();
  if (!guard || !health) return;
  probe_page(app, *health, guard->page_silence, [&app, guard] {
    if (guard->approved.load()) return;
    log::warn("quorvane::app_exit",
              "the page did not answer the exit request or its liveness pings; exiting without its approval");
    guard->approved.store(true);
    app.post_to_main([&app] { app.request_exit(0); });
  });
}

bool on_exit_requested(AppHandle& app, std::optional<int> code) {
  if (code == kRestartExitCode) return false;
  if (!guard_holds(app)) return false;
  (void)app.emit("quorvane:request-app-exit", "null", "main");
  end_exit_wait_for_a_silent_page(app);
  return true;
}

bool on_window_close_requested(AppHandle& app, std::string_view label) {
  bool prevent = false;
  if (label == "main") {
    if (guard_holds(app)) {
      prevent = true;
      (void)app.emit("quorvane:request-app-exit", "null");
      end_exit_wait_for_a_silent_page(app);
    }
    end_editor_window_outputs(app);
  } else if (label == "realtime-output") {
    on_canvas_output_window_closed(app);
  }
  return prevent;
}

void on_window_destroyed(AppHandle& app, std::string_view label) {
  if (label == "main") {
    end_page_sessions(app);
    join_desktop_capture_threads(kCaptureJoinWait);
    if (auto* audio = app.state().find<audio::LiveAudioState>()) {
      std::lock_guard lifecycle(audio->lifecycle_lock);
      audio::join_late_live_audio_starts(*audio, kCaptureJoinWait);
    }
    end_editor_window_outputs(app);
  } else if (label == "realtime-output") {
    on_canvas_output_window_closed(app);
  }
}

void on_window_focus(AppHandle& app, std::string_view label, bool focused) {
  if (label != "main" || !focused) return;
  if (auto* health = app.state().find<WebviewHealth>()) start_liveness_probe(app, *health);
}

void on_page_load_started(AppHandle& app, std::string_view label) {
  if (label == "main") end_page_sessions(app);
  release_live_outputs_of_window(app, label, PageLoadEvent::Started);
  if (label == "main") {
    shared_playback_run_counter().fetch_add(1);
    drain_live_render_pump(app);
  }
}

void on_page_load_finished(AppHandle& app, std::string_view label) {
  release_live_outputs_of_window(app, label, PageLoadEvent::Finished);
}

}  // namespace qv
