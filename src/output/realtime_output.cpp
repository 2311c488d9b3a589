/*
 * Switches Canvas Output on and off and runs the handshake with its page. An activation takes a
 * fresh generation and leaves a waiter, then opens the window with that generation in its address.
 * The page claims the activation by asking for a readiness generation, and its acknowledgement
 * completes the waiter. Generations are compared under the main lock, so a late call from an
 * earlier activation changes nothing. Effects that belong together, such as a reset, the window
 * call and the state event, run under the lifecycle lock, which is released while an activation
 * waits.
 */
#include "output/realtime_output.hpp"

#include <variant>

#include "host/app_handle.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "output/camera_bridge.hpp"
#include "output/live_clock.hpp"
#include "state/live_state.hpp"
#include "state/registry.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

constexpr std::string_view kLogTarget = "quorvane::realtime_output";
constexpr std::uint64_t kLargestNonce = 9007199254740991ull;  // 2^53 - 1, exact in a double

// Not ready, nothing accepted, queued or presented, the frame timeline restarted.
void clear_presentation(RealtimeOutputRuntime& rt) {
  rt.ready = false;
  // Zero keeps frames out until reopen_realtime_output_frames stores the current activation here.
  // The activation, readiness and clear generations are left alone, so older callers can still be
  // told apart.
  rt.accepting_generation = 0;
  rt.document_generation.reset();
  rt.transport_nonce.reset();
  rt.presented.reset();
  rt.queue.clear();
  reset_output_frame_timeline(rt.telemetry, rt.published_frame_count);
}

// Under the main lock: Canvas Output back to Off. Answers whether it was active.
bool reset_realtime_output(RealtimeOutputState& state, RealtimeOutputRuntime& rt) {
  quorvane_camera_stop();
  bool was_active = rt.active;
  // A reopen request that still holds the former clear generation is refused from here on.
  rt.clear_generation = next_generation(rt.clear_generation);
  rt.active = false;
  clear_presentation(rt);
  {
    // Taking the waiter out under the lock means one caller completes it. The activation that was
    // waiting then finds the output inactive, so it neither closes the window nor emits the state
    // a second time.
    auto readiness = state.readiness.lock_ignoring_poison();
    if (auto waiter = std::exchange(readiness->waiter, std::nullopt))
      waiter->completion->complete("Canvas Output closed before it became ready");
  }
  (void)fail_realtime_output_presentation_flush(state, "Canvas Output closed before telemetry drained");
  state.power_guard.lock_ignoring_poison()->reset();
  // Needed even after disable_realtime_output has cleared the flag: an activation holding the main
  // lock at that moment may have set it again.
  state.enabled.store(false);
  return was_active;
}

// The same page address with its whole query replaced by the activation's.
std::string with_activation_query(std::string_view page, std::uint64_t activation) {
  // The query ends at the fragment, and a '?' inside the fragment is not a query. With activation
  // 7, "a.html?x=1#top" becomes "a.html?activationGeneration=7#top", and "a.html#x?y" becomes
  // "a.html?activationGeneration=7#x?y". With neither mark both positions are npos and the whole
  // page is the head.
  std::size_t fragment = page.find('#');
  std::string_view tail = fragment == std::string_view::npos ? std::string_view() : page.substr(fragment);
  std::string_view head = page.substr(0, std::min(page.find('?'), fragment));
  return std::string(head) + "?activationGeneration=" + std::to_string(activation) + std::string(tail);
}

Status<> open_canvas_output_window(AppHandle& app, std::uint64_t g) {
  // An existing window is navigated, not opened twice, so the page reads its activation from the
  // query in both cases.
  if (app.has_window(kCanvasOutputLabel)) {
    auto page = app.window_page(kCanvasOutputLabel);
    if (!page.ok()) return Err{"failed to read canvas output URL: " + page.error()};
    if (auto s = app.navigate_window(kCanvasOutputLabel, with_activation_query(*page, g)); !s.ok())
      return Err{"failed to reload canvas output activation: " + s.error()};
    if (auto s = app.show_window(kCanvasOutputLabel); !s.ok())
      return Err{"failed to show canvas output window: " + s.error()};
    if (auto s = app.focus_window(kCanvasOutputLabel); !s.ok())
      return Err{"failed to focus canvas output window: " + s.error()};
    return ok_unit;
  }
  WindowSpec spec{std::string(kCanvasOutputLabel), "realtime-output.html?activationGeneration=" + std::to_string(g),
                  "quorvane Canvas Output", 960, 540, 320, 180};
  if (auto s = app.open_window(spec); !s.ok()) return Err{"failed to open canvas output window: " + s.error()};
  return ok_unit;
}

// Step 3 of an activation: fresh generations, an empty queue, a waiter for the page.
Result<std::pair<std::uint64_t, std::shared_ptr<OneShot>>> begin_activation(RealtimeOutputState& state) {
  // Held to the end, so the new generations and their waiter become visible to the handshake calls
  // together.
  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  // `active` is set before the page is ready, so a second activation during the wait of the first
  // is refused here.
  if (rt.active) return Err{"Canvas Output is already active or initializing"};
  rt.clear_generation = next_generation(rt.clear_generation);
  // The session start and the flush failure come before `active` is set: an error in either
  // returns with the output still off.
  QV_TRY(session, start_realtime_output_presentation_session(rt.telemetry, rt.published_frame_count));
  QV_TRY(failed, fail_realtime_output_presentation_flush(state, "Canvas Output presentation session changed"));
  rt.active = true;
  clear_presentation(rt);
  auto completion = std::make_shared<OneShot>();
  std::uint64_t g = 0;
  {
    QV_TRY(readiness, state.readiness.lock());
    if (auto old = std::exchange((*readiness)->waiter, std::nullopt))
      old->completion->complete("Canvas Output readiness generation changed");
    (*readiness)->readiness_counter = next_generation((*readiness)->readiness_counter);
    // One counter value serves as both generations. If it is 5, activation and readiness are both
    // 5; a page reload after the handshake moves readiness on while activation stays 5.
    g = (*readiness)->readiness_counter;
    rt.activation_generation = g;
    rt.readiness_generation = g;
    (*readiness)->waiter = RealtimeOutputReadiness::Waiter{g, completion};
    QV_TRY(power, state.power_guard.lock());
    // A guard that is already held is kept.
    if (!**power) **power = begin_app_nap_activity("quorvane Canvas Output performance");
  }
  // Set last and with the main lock still held: a producer that sees the flag and then queries the
  // state waits for the finished activation.
  state.enabled.store(true, std::memory_order_release);
  return std::pair{g, completion};
}

// Steps up to the wait, under the lifecycle lock: either a final answer, or the activation
// generation and its waiter.
using ActivationStart = std::variant<bool, std::pair<std::uint64_t, std::shared_ptr<OneShot>>>;

Result<ActivationStart> start_activation(AppHandle& app, RealtimeOutputState& state) {
  QV_TRY(lifecycle, state.lifecycle.lock());
  QV_TRY(ready, is_realtime_output_ready(state));
  // Already on: the window is only brought forward and no new generation begins. If the window is
  // gone, the old activation is reset and a new one follows below.
  if (*ready) {
    if (app.has_window(kCanvasOutputLabel)) {
      Status<> shown = app.show_window(kCanvasOutputLabel);
      if (shown.ok()) shown = app.focus_window(kCanvasOutputLabel);
      if (!shown.ok()) {
        (void)disable_realtime_output(state);
        emit_realtime_output_state(app, false);
        return Err{"failed to show canvas output window: " + shown.error()};
      }
      emit_realtime_output_state(app, true);
      return ActivationStart{true};
    }
    (void)disable_realtime_output(state);
    emit_realtime_output_state(app, false);
  }
  QV_TRY(begun, begin_activation(state));
  std::uint64_t g = begun->first;
  if (auto opened = open_canvas_output_window(app, g); !opened.ok()) {
    auto reset = disable_realtime_output_activation(state, g);
    // A false answer means that this activation had already been ended elsewhere, so there is no
    // change to announce.
    if (reset.ok() && *reset) emit_realtime_output_state(app, false);
    return Err{opened.error()};
  }
  {
    // The main lock was free while the window opened, and closing the window can end the
    // activation without the lifecycle lock, hence the second look at the generation.
    QV_TRY(main, state.main.lock());
    if ((*main)->active && (*main)->activation_generation == g)
      emit_realtime_output_presentation_session(app, (*main)->telemetry.session);
  }
  return ActivationStart{std::move(begun).value()};
}

Result<bool> activate(AppHandle& app, RealtimeOutputState& state) {
  QV_TRY(started, start_activation(app, state));
  if (auto* answer = std::get_if<bool>(&*started)) return *answer;
  auto [g, completion] = std::get<1>(std::move(started).value());

  std::string error;
  // No lock is held here. The page's request for a readiness generation takes the lifecycle lock,
  // so waiting with it held would keep the page from ever answering.
  OneShot::Outcome outcome = completion->wait_for(state.readiness_timeout, &error);
  QV_TRY(lifecycle, state.lifecycle.lock());
  if (outcome == OneShot::Outcome::Success) {
    QV_TRY(main, state.main.lock());
    const RealtimeOutputRuntime& rt = **main;
    // Between the acknowledgement and these locks the output may have been switched off, reloaded
    // or activated anew, so success counts only if generation g is still the ready one.
    if (!(rt.active && rt.activation_generation == g && rt.ready))
      return Err{"Canvas Output activation was superseded before completion"};
    emit_realtime_output_state(app, true);
    return true;
  }
  if (outcome == OneShot::Outcome::TimedOut)
    error = "Canvas Output did not become ready within " + std::to_string(state.readiness_timeout.count()) + " ms";
  else if (outcome == OneShot::Outcome::Cancelled)
    error = "Canvas Output readiness was cancelled";
  {
    QV_TRY(main, state.main.lock());
    // Only the state of generation g is withdrawn; a newer activation keeps its own flag and
    // waiter.
    if ((*main)->readiness_generation == g) {
      (*main)->ready = false;
      QV_TRY(readiness, state.readiness.lock());
      if ((*readiness)->waiter && (*readiness)->waiter->generation == g) (*readiness)->waiter.reset();
    }
  }
  QV_TRY(reset, disable_realtime_output_activation(state, g));
  // The window is closed only when this call ended the activation; otherwise it may already serve
  // a newer one.
  if (*reset) {
    if (app.has_window(kCanvasOutputLabel)) (void)app.close_window(kCanvasOutputLabel);
    emit_realtime_output_state(app, false);
  }
  return Err{error};
}

Result<bool> deactivate(AppHandle& app, RealtimeOutputState& state) {
  QV_TRY(lifecycle, state.lifecycle.lock());
  // Reset before the window closes, so on_canvas_output_window_closed finds the output inactive
  // and sends no second event.
  QV_TRY(was_active, disable_realtime_output(state));
  Status<> closed = ok_unit;
  if (app.has_window(kCanvasOutputLabel)) closed = app.close_window(kCanvasOutputLabel);
  // Sent even if the window failed to close, because the output itself is already off.
  emit_realtime_output_state(app, false);
  if (!closed.ok()) return Err{"failed to close canvas output window: " + closed.error()};
  // The answer is the state reached, not whether the output had been active.
  return false;
}

// C0 controls, then DEL and the C1 controls.
bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The pointer is never read; its type alone selects this overload.
const json::EnumDesc& enum_desc(const OutputDiagnosticsMode*) {
  static const json::EnumDesc d = json::make_enum("OutputDiagnosticsMode", {"off", "fps", "detailed"});
  return d;
}

std::shared_ptr<RealtimeOutputState> create_realtime_output_state() { return std::make_shared<RealtimeOutputState>(); }

Result<bool> is_realtime_output_ready(RealtimeOutputState& state) {
  QV_TRY(main, state.main.lock());
  return (*main)->active && (*main)->ready;
}

Result<std::pair<bool, std::uint64_t>> realtime_output_accepts_frames(RealtimeOutputState& state) {
  QV_TRY(main, state.main.lock());
  const RealtimeOutputRuntime& rt = **main;
  // After activation 5 is acknowledged, accepting_generation is still 0 and frames are refused
  // until a reopen stores 5. A page reload clears only `ready`, so a repeated handshake resumes
  // frames without another reopen.
  bool accepting = rt.activation_generation != 0 && rt.active && rt.ready &&
                   rt.accepting_generation == rt.activation_generation;
  return std::pair{accepting, rt.activation_generation};
}

Result<bool> disable_realtime_output(RealtimeOutputState& state) {
  // Cleared before waiting for the main lock, so producers that read the flag without locking can
  // stop at once.
  state.enabled.store(false);
  QV_TRY(main, state.main.lock());
  return reset_realtime_output(state, **main);
}

// The check and the reset share one lock, so the activation cannot change between them.
Result<bool> disable_realtime_output_activation(RealtimeOutputState& state, std::uint64_t activation) {
  QV_TRY(main, state.main.lock());
  if (!(*main)->active || (*main)->activation_generation != activation) return false;
  return reset_realtime_output(state, **main);
}

Result<bool> reopen_realtime_output_frames(RealtimeOutputState& state, std::uint64_t activation,
                                           std::uint64_t clear_generation) {
  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  // Both numbers must still match: a caller that noted clear generation 3 is refused once a reset
  // has moved it on, even if it names the right activation.
  if (!rt.active || rt.activation_generation != activation || rt.clear_generation != clear_generation) return false;
  rt.accepting_generation = activation;
  return true;
}

void emit_realtime_output_state(AppHandle& app, bool enabled) {
  auto sent = app.emit("quorvane:realtime-output-state", enabled ? "true" : "false", "main");
  if (!sent.ok()) log::debug(kLogTarget, "could not emit realtime output lifecycle state", {{"error", sent.error()}});
}

void handle_realtime_output_transport_failure(AppHandle& app, RealtimeOutputState& state, std::uint64_t activation,
                                              std::string_view error, std::string_view reason) {
  // Held to the end, so no activation or deactivation comes between the reset and the closing of
  // the window.
  auto lifecycle = state.lifecycle.lock();
  auto reset = disable_realtime_output_activation(state, activation);
  // The window is left alone here, since it may belong to a newer activation.
  if (!reset.ok() || !*reset) {
    log::debug(kLogTarget, "ignored transport failure from a stale Canvas Output activation",
               {{"reason", reason}, {"error", error}});
    return;
  }
  log::warn(kLogTarget, "closing Canvas Output after a generation-owned transport failure",
            {{"reason", reason}, {"error", error}});
  if (app.has_window(kCanvasOutputLabel))
    if (auto closed = app.close_window(kCanvasOutputLabel); !closed.ok())
      log::warn(kLogTarget, "could not close Canvas Output after transport failure", {{"error", closed.error()}});
  emit_realtime_output_state(app, false);
}

Result<bool> set_realtime_output_enabled(AppHandle& app, RealtimeOutputState& state, bool enabled) {
  return enabled ? activate(app, state) : deactivate(app, state);
}

Status<> check_output_page_identity(std::string_view document, std::uint64_t nonce) {
  // The limit counts bytes, not characters.
  bool document_ok = !document.empty() && document.size() <= 128;
  for (std::size_t i = 0; document_ok && i < document.size();) {
    // Whole code points are tested, not bytes: "À" is C3 80 in UTF-8, and its second byte alone
    // would look like a C1 control.
    auto [c, n] = utf8_code_point(document, i);
    document_ok = !is_control_character(c);
    i += n;
  }
  if (!document_ok) return Err{"invalid Canvas Output document generation"};
  if (nonce == 0 || nonce > kLargestNonce) return Err{"invalid Canvas Output transport nonce"};
  return ok_unit;
}

Result<std::uint64_t> request_realtime_output_readiness_generation(RealtimeOutputState& state,
                                                                   std::uint64_t activation,
                                                                   std::string_view document, std::uint64_t nonce) {
  QV_TRY(lifecycle, state.lifecycle.lock());
  QV_TRY(valid, check_output_page_identity(document, nonce));
  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  // A readiness generation of 0 means that no activation has begun yet.
  if (!rt.active || rt.activation_generation != activation || rt.readiness_generation == 0)
    return Err{"Canvas Output is not initializing"};
  // The first document to ask owns the activation until it reloads or the output is reset.
  if (!rt.document_generation)
    rt.document_generation = std::string(document);
  else if (*rt.document_generation != document)
    return Err{"Canvas Output activation is already owned by another document"};
  // The same document may ask again with an equal or higher nonce. After 3, a request with 2
  // fails, while 4 takes over and an acknowledgement that still carries 3 is refused.
  if (rt.transport_nonce && nonce < *rt.transport_nonce) return Err{"Canvas Output transport nonce was superseded"};
  rt.transport_nonce = nonce;
  return rt.readiness_generation;
}

Result<bool> acknowledge_realtime_output_readiness(RealtimeOutputState& state, std::uint64_t activation,
                                                   std::uint64_t readiness_generation, std::string_view document,
                                                   std::uint64_t nonce) {
  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  // An empty optional equals no value, so a reloaded page must request a generation again before
  // it can acknowledge.
  if (!rt.active || rt.activation_generation != activation || rt.readiness_generation != readiness_generation ||
      rt.document_generation != document || rt.transport_nonce != nonce)
    return false;
  if (rt.ready) return true;
  QV_TRY(readiness, state.readiness.lock());
  auto& waiter = (*readiness)->waiter;
  // Without a waiter this is a page that reloaded after the activation had succeeded; nobody needs
  // waking.
  if (!waiter) {
    rt.ready = true;
    return true;
  }
  if (waiter->generation != readiness_generation) return false;
  auto completion = std::exchange(waiter, std::nullopt)->completion;
  // Completing before `ready` is set is harmless to activate, which needs the main lock held here
  // before it reads the flag. If the waiter was already settled, the output stays not ready.
  if (!completion->complete()) return false;
  rt.ready = true;
  return true;
}

void release_live_outputs_of_window(AppHandle& app, std::string_view label, PageLoadEvent event) {
  if (event != PageLoadEvent::Started) return;
  if (label == "main") {
    if (auto* clock = app.state().find<LivePerformanceClockState>()) stop_live_performance_clock_task(*clock);
    return;
  }
  if (label != kCanvasOutputLabel) return;
  auto* state = app.state().find<RealtimeOutputState>();
  if (!state) return;
  auto main = state->main.lock();
  if (!main.ok()) return;
  RealtimeOutputRuntime& rt = **main;
  // No document has claimed the activation yet, as when an activation navigates the existing
  // window, so there is nothing to give up.
  if (!rt.active || !rt.document_generation) return;
  rt.document_generation.reset();
  rt.ready = false;
  rt.transport_nonce.reset();
  // A pending waiter keeps its generation so that the reloaded page can still satisfy it. Without
  // one the number moves on, and an acknowledgement from the old page no longer matches.
  if (auto readiness = state->readiness.lock(); readiness.ok() && !(*readiness)->waiter) {
    (*readiness)->readiness_counter = next_generation((*readiness)->readiness_counter);
    rt.readiness_generation = (*readiness)->readiness_counter;
  }
  (void)fail_realtime_output_presentation_flush(*state, "Canvas Output document reloaded before telemetry drained");
}

void on_canvas_output_window_closed(AppHandle& app) {
  auto* state = app.state().find<RealtimeOutputState>();
  if (!state) return;
  auto was_active = disable_realtime_output(*state);
  // After a regular switch-off the reset has already happened, so the event is not repeated.
  if (was_active.ok() && *was_active) emit_realtime_output_state(app, false);
}

Status<> fail_realtime_output_presentation_flush(RealtimeOutputState& state, std::string reason) {
  QV_TRY(flush, state.flush.lock());
  // Having no pending flush is not an error; the returned status reports only a failed lock.
  if (auto pending = std::exchange((*flush)->pending, std::nullopt)) pending->completion->complete(std::move(reason));
  return ok_unit;
}

Status<> emit_to_canvas_output_window(AppHandle& app, std::string_view event, std::uint64_t payload) {
  return app.emit(event, std::to_string(payload), kCanvasOutputLabel);
}

void emit_realtime_output_presentation_session(AppHandle& app, std::uint64_t session) {
  if (auto sent = emit_to_canvas_output_window(app, "quorvane:realtime-output-presentation-session", session);
      !sent.ok())
    log::debug(kLogTarget, "could not publish realtime output presentation telemetry session",
               {{"error", sent.error()}, {"session", static_cast<unsigned long long>(session)}});
}

}  // namespace qv
