/*
 * Handles the page's commands for the live canvas output window, its frame transport, presentation
 * telemetry and the live clock. Most handlers read their arguments, check which window is calling,
 * and then pass on to functions working on shared state behind locks. The editor window controls
 * the output, while the output window fetches frames and reports what it showed. A telemetry flush
 * joins the two: one command registers a request and waits, and another, called from the output
 * window, completes it. Where both locks are needed, main is taken before flush.
 */
#include "commands/realtime_output_commands.hpp"

#include <cmath>

#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "output/frame_queue.hpp"
#include "output/live_clock.hpp"
#include "output/realtime_output.hpp"
#include "state/registry.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// Counted in code points, not bytes, so the stored error text may take more than 512 bytes.
constexpr std::size_t kFlushErrorLimit = 512;

// Limits a command to one window by its label. Handlers call it after reading their arguments, so
// a malformed call gets the argument error first.
Status<> require_window(const CommandCall& call, std::string_view allowed) {
  if (call.window_label == allowed) return ok_unit;
  return Err{"window " + std::string(call.window_label) + " is not allowed to use this canvas output command"};
}

RealtimeOutputState& output_state(const CommandCall& call) { return call.app.state().get<RealtimeOutputState>(); }

// The first `limit` Unicode scalar values of a text.
std::string first_scalars(std::string_view s, std::size_t limit) {
  std::size_t i = 0;
  // Moves forward by the byte length of each code point, so the cut never falls inside one. With a
  // limit of 2, a text of one 1-byte, one 2-byte and one 1-byte character is cut after byte 3.
  for (std::size_t n = 0; i < s.size() && n < limit; ++n) i += utf8_code_point(s, i).second;
  return std::string(s.substr(0, i));
}

std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would become a huge number in the
  // unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

std::string mode_json(OutputDiagnosticsMode mode) {
  std::string out;
  // The enum value is used as an index, so the name table must keep the order of the enum.
  json::append_quoted(out, kOutputDiagnosticsModes[static_cast<std::size_t>(mode)]);
  return out;
}

}  // namespace

CommandResult set_realtime_output_enabled(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  QV_TRY(window, require_window(call, "main"));
  // The qualified name selects the function that works on the output state, not this handler of
  // the same name.
  QV_TRY(answer, qv::set_realtime_output_enabled(call.app, output_state(call), *enabled));
  return Reply(json::Value(*answer));
}

CommandResult get_realtime_output_enabled(const CommandCall& call) {
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(ready, is_realtime_output_ready(output_state(call)));
  return Reply(json::Value(*ready));
}

CommandResult get_realtime_output_readiness_generation(const CommandCall& call) {
  QV_TRY(activation, arg<std::uint64_t>(call, "activationGeneration"));
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "transportNonce"));
  // The canvas output window alone may ask for this. The three values it sends identify its
  // activation, document and transport to the state function.
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  QV_TRY(generation, request_realtime_output_readiness_generation(output_state(call), *activation, *document, *nonce));
  return Reply(json::Value(*generation));
}

CommandResult acknowledge_realtime_output_readiness(const CommandCall& call) {
  QV_TRY(activation, arg<std::uint64_t>(call, "activationGeneration"));
  QV_TRY(readiness, arg<std::uint64_t>(call, "readinessGeneration"));
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "transportNonce"));
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  QV_TRY(accepted,
         qv::acknowledge_realtime_output_readiness(output_state(call), *activation, *readiness, *document, *nonce));
  return Reply(json::Value(*accepted));
}

CommandResult set_realtime_output_fullscreen(const CommandCall& call) {
  QV_TRY(fullscreen, arg<bool>(call, "fullscreen"));
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  if (auto set = call.app.set_window_fullscreen(call.window_label, *fullscreen); !set.ok())
    return Err{"failed to set canvas output fullscreen: " + set.error()};
  // The state is read back after setting it, so the reply is what the window reports and may
  // differ from what was asked.
  auto now = call.app.window_fullscreen(call.window_label);
  if (!now.ok()) return Err{"failed to read canvas output fullscreen state: " + now.error()};
  return Reply(json::Value(*now));
}

CommandResult resolve_realtime_output_frame(const CommandCall& call) {
  QV_TRY(candidate, arg<std::string>(call, "candidate"));
  QV_TRY(accepted, arg<bool>(call, "accepted"));
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(published, publish_realtime_output_frame(call.app, output_state(call), *candidate, *accepted));
  return Reply(json::Value(*published));
}

CommandResult take_realtime_output_frame(const CommandCall& call) {
  FrameTake take;
  QV_TRY(activation, arg<std::uint64_t>(call, "activationGeneration"));
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "transportNonce"));
  QV_TRY(after, arg<std::uint64_t>(call, "afterSequence"));
  QV_TRY(shared, arg<bool>(call, "sharedFrameTransport"));  // no shared transport on this platform
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  // Filled only after the window check. The document string is moved, so it must not be used after
  // this line.
  take = {*activation, std::move(document).value(), *nonce, *after};
  QV_TRY(bytes, qv::take_realtime_output_frame(output_state(call), take));
  return Reply(std::move(bytes).value());
}

CommandResult invalidate_realtime_output_frames(const CommandCall& call) {
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(enabled, qv::invalidate_realtime_output_frames(call.app, output_state(call)));
  json::Value::Object answer;
  answer["enabled"] = json::Value(*enabled);
  return Reply(json::Value(std::move(answer)));
}

CommandResult get_realtime_output_presentation_session(const CommandCall& call) {
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  // Taking the lock can itself fail, and that failure goes back to the page as the command's
  // error.
  QV_TRY(main, output_state(call).main.lock());
  return Reply(json::Value((*main)->telemetry.session));
}

CommandResult report_realtime_output_app_presentations(const CommandCall& call) {
  QV_TRY(batch, arg<RealtimeOutputPresentationBatch>(call, "batch"));
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  QV_TRY(main, output_state(call).main.lock());
  QV_TRY(session, take_presentation_reports((*main)->telemetry, *batch));
  return Reply(json::Value(*session));
}

// Answers the metrics of the session so far and, on request, starts a new one. The snapshot is
// taken before the reset, so the reply still describes the session that is ending.
CommandResult get_realtime_output_presentation_metrics(const CommandCall& call) {
  QV_TRY(reset, arg<std::optional<bool>>(call, "reset"));
  QV_TRY(window, require_window(call, "main"));
  RealtimeOutputState& state = output_state(call);
  PresentationTelemetry snapshot;
  bool active = false;
  // Carries the new session number out of the locked block; it stays empty when no reset was asked
  // for.
  std::optional<std::uint64_t> next;
  {
    QV_TRY(main, state.main.lock());
    RealtimeOutputRuntime& rt = **main;
    // A copy, so the sorting for the percentiles runs after the lock is released.
    snapshot = rt.telemetry;
    active = rt.active && rt.ready;
    // An absent flag means no reset. Starting a new session also fails a flush still waiting on
    // the old one, because the output window's answer for that session would no longer match.
    if (reset->value_or(false)) {
      QV_TRY(session, start_realtime_output_presentation_session(rt.telemetry, rt.published_frame_count));
      QV_TRY(failed, fail_realtime_output_presentation_flush(
                         state, "Canvas Output presentation session changed before telemetry drained"));
      next = *session;
    }
  }
  // Sent after the lock is released, and only when the output was active and ready to receive it.
  if (next && active) emit_realtime_output_presentation_session(call.app, *next);
  dump_presentation_samples(snapshot);
  return Reply(JsonText{serialize_realtime_output_presentation_metrics(presentation_metrics(snapshot, active, next))});
}

// Asks the output window to hand in its outstanding telemetry and blocks until it confirms. The
// request is registered under the locks, the event is sent and the wait runs without them, and the
// acknowledge command completes the shared OneShot.
CommandResult flush_realtime_output_presentation_metrics(const CommandCall& call) {
  QV_TRY(window, require_window(call, "main"));
  RealtimeOutputState& state = output_state(call);
  std::uint64_t request_id = 0, session = 0;
  std::optional<std::uint64_t> accepted;
  std::shared_ptr<OneShot> completion;
  auto drained = [](std::uint64_t s) {
    return Reply(JsonText{R"({"session":)" + std::to_string(s) + R"(,"drained":true})"});
  };
  {
    QV_TRY(main, state.main.lock());
    const RealtimeOutputRuntime& rt = **main;
    // With no active output there is nothing to drain, so this counts as success at once and sends
    // no event.
    if (!rt.active) return drained(rt.telemetry.session);
    if (!rt.ready) return Err{"Canvas Output child is not ready"};
    if (rt.telemetry.session == 0) return Err{"Canvas Output presentation telemetry is unavailable"};
    session = rt.telemetry.session;
    accepted = rt.telemetry.accepted_sequence;
    // Taken while main is still held, in the same order as in the acknowledge command. Taking them
    // the other way round in one place could deadlock the two.
    QV_TRY(flush, state.flush.lock());
    PresentationFlushRequest& f = **flush;
    // There is one slot for a pending request, so a second flush is refused instead of replacing
    // the first and leaving its caller waiting.
    if (f.pending) return Err{"Canvas Output presentation flush is already in progress"};
    // A new number for each request lets the acknowledge command tell an answer to this flush from
    // a late one to an earlier flush.
    f.request_counter = next_generation(f.request_counter);
    request_id = f.request_counter;
    // Shared between the slot and this call: the acknowledge command empties the slot while this
    // thread may still be waiting on the object.
    completion = std::make_shared<OneShot>();
    f.pending = PresentationFlushRequest::Pending{request_id, session, completion};
  }
  // Removes this call's request and no other. Once an acknowledgement has emptied the slot,
  // another flush may already have registered there, which is why the id is compared. The lock is
  // taken even if poisoned, so that the slot does not stay occupied.
  auto clear = [&] {
    auto flush = state.flush.lock_ignoring_poison();
    if (flush->pending && flush->pending->request_id == request_id) {
      flush->pending->completion->close();
      flush->pending.reset();
    }
  };
  // The payload looks like {"requestId":3,"session":7,"acceptedSequence":120}, with null for the
  // sequence when no frame has been accepted yet.
  std::string payload;
  {
    json::Writer w(payload);
    w.begin_object();
    w.key("requestId");
    w.u64(request_id);
    w.key("session");
    w.u64(session);
    w.key("acceptedSequence");
    accepted ? w.u64(*accepted) : w.null();
    w.end_object();
  }
  // The event goes out only after the request is registered, since the answer may arrive before
  // emit returns and would otherwise find no request.
  if (auto sent = call.app.emit("quorvane:realtime-output-presentation-flush", payload, kCanvasOutputLabel);
      !sent.ok()) {
    clear();
    return Err{"could not request Canvas Output telemetry flush: " + sent.error()};
  }
  std::string error;
  // No lock may be held here: the acknowledge command needs both of them, and holding one would
  // turn each flush into a timeout.
  OneShot::Outcome outcome = completion->wait_for(state.flush_timeout, &error);
  // Also needed after a timeout, so that a late answer finds no request and the next flush is not
  // refused as already in progress.
  clear();
  switch (outcome) {
    case OneShot::Outcome::Success: return drained(session);
    case OneShot::Outcome::Failed: return Err{error};
    case OneShot::Outcome::Cancelled: return Err{"Canvas Output telemetry flush was cancelled"};
    case OneShot::Outcome::TimedOut: break;
  }
  return Err{"Canvas Output telemetry flush timed out after " + std::to_string(state.flush_timeout.count()) + " ms"};
}

// Completes the flush that waits in the editor's command. An answer whose output, session or
// request id no longer matches gets false, not an error, because it may simply have come too late.
CommandResult acknowledge_realtime_output_presentation_flush(const CommandCall& call) {
  QV_TRY(request_id, arg<std::uint64_t>(call, "requestId"));
  QV_TRY(session, arg<std::uint64_t>(call, "session"));
  QV_TRY(success, arg<bool>(call, "success"));
  QV_TRY(error, arg<std::optional<std::string>>(call, "error"));
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  std::optional<std::string> outcome;
  // An empty outcome stands for success. On failure it holds the reported text, or a default one,
  // cut to the limit.
  if (!*success) outcome = first_scalars(error->value_or("Canvas Output telemetry flush failed"), kFlushErrorLimit);
  RealtimeOutputState& state = output_state(call);
  QV_TRY(main, state.main.lock());
  const RealtimeOutputRuntime& rt = **main;
  if (!rt.active || !rt.ready || rt.telemetry.session != *session) return Reply(json::Value(false));
  QV_TRY(flush, state.flush.lock());
  auto& pending = (*flush)->pending;
  if (!pending || pending->request_id != *request_id || pending->session != *session) return Reply(json::Value(false));
  // Takes the request out of the slot before completing it, so a repeated acknowledgement with the
  // same id finds nothing and is answered false.
  auto completion = std::exchange(pending, std::nullopt)->completion;
  return Reply(json::Value(completion->complete(std::move(outcome))));
}

CommandResult get_output_diagnostics_mode(const CommandCall& call) {
  // Both windows may read the mode, so the check for a single label does not fit here.
  if (call.window_label != "main" && call.window_label != kCanvasOutputLabel)
    return Err{"Output diagnostics are available only to the editor and output window"};
  QV_TRY(main, output_state(call).main.lock());
  return Reply(JsonText{mode_json((*main)->diagnostics_mode)});
}

CommandResult set_output_diagnostics_mode(const CommandCall& call) {
  QV_TRY(mode, arg<OutputDiagnosticsMode>(call, "mode"));
  // The mode is stored in a block of its own, which releases the lock before both windows are
  // told. If sending fails the command reports it, but the stored mode stays changed.
  QV_TRY(window, require_window(call, "main"));
  {
    QV_TRY(main, output_state(call).main.lock());
    (*main)->diagnostics_mode = *mode;
  }
  for (std::string_view target : {std::string_view("main"), kCanvasOutputLabel})
    if (auto sent = call.app.emit("quorvane:output-diagnostics-mode", mode_json(*mode), target); !sent.ok())
      return Err{sent.error()};
  return Reply(json::Value(nullptr));
}

// Works out the current frame rate from the recorded presentation times and writes the JSON while
// the lock is held, as it reads the telemetry in place without copying it.
CommandResult get_output_diagnostics(const CommandCall& call) {
  QV_TRY(window, require_window(call, kCanvasOutputLabel));
  std::string out;
  json::Writer w(out);
  {
    QV_TRY(main, output_state(call).main.lock());
    const PresentationTelemetry& t = (*main)->telemetry;
    const OutputFrameTimeline& tl = t.timeline;
    std::uint64_t now = wall_clock_ms();
    std::uint64_t errors = 0;
    // Adds up with a ceiling: a sum that would overflow stays at the largest 64-bit value and does
    // not wrap to a small one.
    for (auto c : t.error_counts) errors = errors > UINT64_MAX - c ? UINT64_MAX : errors + c;
    std::vector<std::uint64_t> recent;
    // Keeps the times of the last 2000 ms. Times ahead of the clock are left out, which also keeps
    // the unsigned subtraction from wrapping.
    for (auto time : tl.recent_present_times)
      if (time <= now && now - time <= 2000) recent.push_back(time);
    // The output counts as running if its last frame is at most 999 ms old. A last time ahead of
    // the clock is given an age of 0.
    bool fresh = !tl.recent_present_times.empty() &&
                 (tl.recent_present_times.back() > now ? 0 : now - tl.recent_present_times.back()) <= 999;
    std::optional<double> fps, interval;
    std::optional<std::uint64_t> skipped;
    // Once the client has dropped samples the timeline has gaps, so rate, interval and skipped
    // frames are all reported as null.
    if (t.client_dropped_samples == 0) {
      skipped = tl.skipped_sequences;
      if (!fresh) {
        // A stalled output has a known rate of zero, while its interval stays null. A fresh output
        // with a single recent frame gives null for both.
        fps = 0.0;
      } else if (recent.size() >= 2 && recent.front() != recent.back()) {
        // Intervals are one fewer than frames. Times 1000, 1016 and 1032 give 32 / 2 = 16 ms and
        // 62.5 fps. The test above requires different end times, so the division below is never by
        // zero.
        interval = static_cast<double>(recent.back() - recent.front()) / static_cast<double>(recent.size() - 1);
        fps = 1000.0 / *interval;
      }
    }
    // JSON has no infinity or NaN, so such a value is written as null, like a missing one.
    auto number = [&w](std::optional<double> v) { v && std::isfinite(*v) ? w.f64(*v) : w.null(); };
    w.begin_object();
    w.key("fps");
    number(fps);
    w.key("frameIntervalMs");
    number(interval);
    w.key("size");
    if (tl.last_frame_size) {
      w.begin_array();
      w.element();
      w.u64(tl.last_frame_size->first);
      w.element();
      w.u64(tl.last_frame_size->second);
      w.end_array();
    } else {
      w.null();
    }
    w.key("skippedFrames");
    skipped ? w.u64(*skipped) : w.null();
    w.key("presentationErrors");
    w.u64(errors);
    w.end_object();
  }
  return Reply(JsonText{std::move(out)});
}

// Answers a generation number that the page passes back to the update and stop commands to say
// which clock it means.
CommandResult start_live_performance_clock(const CommandCall& call) {
  QV_TRY(fps, arg<double>(call, "targetFps"));
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(generation,
         qv::start_live_performance_clock(call.app, call.app.state().get<LivePerformanceClockState>(), *fps));
  return Reply(json::Value(*generation));
}

CommandResult update_live_performance_clock(const CommandCall& call) {
  QV_TRY(generation, arg<std::uint64_t>(call, "generation"));
  QV_TRY(fps, arg<double>(call, "targetFps"));
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(running, qv::update_live_performance_clock(call.app, call.app.state().get<LivePerformanceClockState>(),
                                                    *generation, *fps));
  return Reply(json::Value(*running));
}

// The generation goes along with the stop, so the clock state can tell which start the request
// belongs to.
CommandResult stop_live_performance_clock(const CommandCall& call) {
  QV_TRY(generation, arg<std::uint64_t>(call, "generation"));
  QV_TRY(window, require_window(call, "main"));
  QV_TRY(stopped, qv::stop_live_performance_clock(call.app.state().get<LivePerformanceClockState>(), *generation));
  return Reply(json::Value(*stopped));
}

// There is no shared transport here, so a valid call answers false. The argument is still checked:
// a document generation of 1 to 128 bytes is accepted.
CommandResult init_windows_shared_frame_transport(const CommandCall& call) {
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  if (document->empty() || document->size() > 128) return Err{"invalid Windows shared-frame document generation"};
  return Reply(json::Value(false));
}

// The arguments are read only so that a malformed call fails; nothing is set up, and the output
// window gets false.
CommandResult init_windows_realtime_output_transport(const CommandCall& call) {
  QV_TRY(activation, arg<std::uint64_t>(call, "activationGeneration"));
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "transportNonce"));
  if (call.window_label != kCanvasOutputLabel)
    return Err{"window " + std::string(call.window_label) + " is not allowed to initialize Canvas Output transport"};
  return Reply(json::Value(false));
}

// With no transport to disable, a well-formed call from the output window changes nothing and gets
// false.
CommandResult disable_windows_realtime_output_transport(const CommandCall& call) {
  QV_TRY(activation, arg<std::uint64_t>(call, "activationGeneration"));
  QV_TRY(document, arg<std::string>(call, "documentGeneration"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "transportNonce"));
  if (call.window_label != kCanvasOutputLabel)
    return Err{"window " + std::string(call.window_label) + " is not allowed to disable Canvas Output transport"};
  return Reply(json::Value(false));
}

}  // namespace qv::commands
