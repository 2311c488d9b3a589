/*
 * Moves the editor window to a requested mode under a deadline and reports what the window system
 * shows afterwards. The command turns the request's wall-clock expiry into a steady-clock
 * deadline, claims the process-wide flag, takes a first snapshot and then drives the window with
 * single mutations. Each mutation is posted to the main thread and then confirmed by polling until
 * the geometry holds still. When a transition fails, the flags from the first snapshot are driven
 * back within time that was reserved before the transition began. Failures after that point are
 * answered inside the result record, while earlier ones are command errors.
 */
#include "commands/window_probe.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "document/enumerated_texts.hpp"
#include "logging/logging.hpp"

namespace qv::commands {
namespace {

using document::WindowProbeMode;
using document::WindowProbeResult;
using document::WindowProbeState;
using std::chrono::milliseconds;
using ProbeSteadyClock = std::chrono::steady_clock;

constexpr std::string_view kProbeWindow = "main";
constexpr std::string_view kProbeLogTarget = "quorvane::commands::window_probe";
// The longest lead a request may have. It leaves room for the first snapshot (1000 ms) and the
// budget below (12250 ms), which add up to 13250 ms.
constexpr milliseconds kProbeMaxAhead{15000};
constexpr milliseconds kProbeFirstSnapshot{1000};
constexpr milliseconds kProbeTransition{8000};
constexpr milliseconds kProbeRestore{4000};
constexpr milliseconds kProbeLastSnapshot{250};
// The sum of the transition, restore and last snapshot bounds: 8000 + 4000 + 250 = 12250. Change
// it together with them, or a failed transition could run out of time to put the window back.
constexpr milliseconds kProbeBudget{12250};
constexpr milliseconds kProbeSettlePause{100};
// Left free after a change is acknowledged, for the window to settle before the deadline.
constexpr milliseconds kProbeSettleMargin{350};
// Three equal snapshots span two pauses of 100 ms, so about 200 ms at least, which fits inside the
// 350 ms settle margin when the reads are quick.
constexpr int kProbeStableSnapshots = 3;

// One probe owns the window at a time, process-wide.
std::atomic<bool> probe_transition_running{false};

// Caps one step at `bound` from now without letting it outlive the request: with 3000 ms left, a
// bound of 8000 ms still yields the request's own deadline.
ProbeDeadline probe_deadline_within(ProbeDeadline deadline, milliseconds bound) {
  return std::min(deadline, ProbeSteadyClock::now() + bound);
}

std::string_view probe_mode_message_name(WindowProbeMode mode) {
  switch (mode) {
    case WindowProbeMode::Maximized:
      return "Maximized";
    case WindowProbeMode::Fullscreen:
      return "Fullscreen";
    case WindowProbeMode::Windowed:
      break;
  }
  return "Windowed";
}

// Runs `fn` on the main thread and waits for its answer until `until`. The reply is shared, so
// an answer arriving after the wait gave up lands where nobody reads it; a task the event loop
// drops unrun breaks the promise.
template <class T, class Fn>
Result<T> probe_on_main_thread(AppHandle& app, ProbeDeadline until, Fn fn, const char* timed_out, const char* dropped) {
  std::promise<Result<T>> promise;
  auto answer = promise.get_future();
  // Only the task holds the promise, so dropping the task unrun breaks it.
  auto reply = std::make_shared<std::promise<Result<T>>>(std::move(promise));
  app.post_to_main([reply = std::move(reply), fn = std::move(fn)]() mutable { reply->set_value(fn()); });
  // Giving up here does not cancel the posted task, which may still run later. Tasks therefore own
  // what they need, such as the window label, and check the deadline themselves before they act.
  if (answer.wait_until(until) != std::future_status::ready) return Err{timed_out};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Err{dropped};
  }
}

WindowProbeState probe_state_from_native(const AppHandle::NativeWindowState& n) {
  WindowProbeState s;
  // Fullscreen wins when both flags are set, so the mode alone does not tell whether the window is
  // also maximized. The driving and restoring code compares the two flags instead.
  s.mode = n.fullscreen  ? WindowProbeMode::Fullscreen
           : n.maximized ? WindowProbeMode::Maximized
                         : WindowProbeMode::Windowed;
  s.is_fullscreen = n.fullscreen;
  s.is_maximized = n.maximized;
  s.is_focused = n.focused;
  s.is_visible = n.visible;
  s.is_minimized = n.minimized;
  s.occlusion_visible = n.occlusion_visible;
  s.scale_factor = n.scale_factor;
  s.inner_size_physical = {n.inner_width, n.inner_height};
  s.outer_size_physical = {n.outer_width, n.outer_height};
  s.outer_position_physical = {n.outer_x, n.outer_y};
  return s;
}

// What must hold still between snapshots: scale (bit for bit), sizes, position and both flags.
struct ProbeGeometryKey {
  std::uint64_t scale_bits = 0;
  std::uint32_t inner_w = 0, inner_h = 0, outer_w = 0, outer_h = 0;
  std::int32_t x = 0, y = 0;
  bool fullscreen = false, maximized = false;
  bool operator==(const ProbeGeometryKey&) const = default;
};

ProbeGeometryKey probe_geometry_key(const WindowProbeState& s) {
  ProbeGeometryKey k;
  // Comparing bits gives an exact test in which even a NaN scale equals itself, so an odd value
  // cannot keep the run from completing.
  k.scale_bits = std::bit_cast<std::uint64_t>(s.scale_factor);
  k.inner_w = s.inner_size_physical.width;
  k.inner_h = s.inner_size_physical.height;
  k.outer_w = s.outer_size_physical.width;
  k.outer_h = s.outer_size_physical.height;
  k.x = s.outer_position_physical.x;
  k.y = s.outer_position_physical.y;
  k.fullscreen = s.is_fullscreen;
  k.maximized = s.is_maximized;
  return k;
}

// Counts consecutive snapshots that meet the condition and share one geometry. With geometries A,
// A, B, B, B the count goes 1, 2, 1, 2, 3 and the run completes on the fifth; a snapshot that
// misses the condition sets it back to 0.
struct ProbeStabilityRun {
  std::optional<ProbeGeometryKey> key;
  std::uint8_t count = 0;

  // Returns whether the run is complete.
  bool step(const WindowProbeState& s, bool meets_condition) {
    if (!meets_condition) {
      key.reset();
      count = 0;
      return false;
    }
    auto k = probe_geometry_key(s);
    if (key && *key == k) {
      // The count stops at 255, since an eight-bit counter would otherwise wrap to 0 and make a
      // stable run look new.
      if (count < 255) ++count;
    } else {
      key = k;
      count = 1;
    }
    return count >= kProbeStableSnapshots;
  }
};

// Polls until the condition holds over a complete run and returns the last snapshot of that run. A
// failed read ends the wait at once; otherwise the pause reports the timeout, so the loop cannot
// outlast the deadline by polling.
template <class Condition>
Result<WindowProbeState> probe_settle_until(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                            Condition condition) {
  ProbeStabilityRun run;
  for (;;) {
    auto snapshot = capture_native_window_snapshot(app, window, deadline);
    if (!snapshot.ok()) return snapshot;
    if (run.step(*snapshot, condition(*snapshot))) return snapshot;
    if (auto paused = window_settle_pause(deadline); !paused.ok()) return Err{paused.error()};
  }
}

// Looks only at the flag the mutation changes. The other flag may take either value here, but it
// is part of the geometry key and so must still hold steady.
bool probe_mutation_reached(WindowProbeMutation kind, const WindowProbeState& s) {
  switch (kind) {
    case WindowProbeMutation::FullscreenOff:
      return !s.is_fullscreen;
    case WindowProbeMutation::FullscreenOn:
      return s.is_fullscreen;
    case WindowProbeMutation::Maximize:
      return s.is_maximized;
    case WindowProbeMutation::Unmaximize:
      return !s.is_maximized;
  }
  return false;
}

Result<std::uint64_t> probe_now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative time is refused before the cast to unsigned, which would turn it into a huge value
  // and make each request look expired.
  if (since.count() < 0) return Err{"read system time for window probe deadline: the clock is before the Unix epoch"};
  auto ms = std::chrono::duration_cast<milliseconds>(since).count();
  if (ms < 0) return Err{"system time does not fit in milliseconds"};
  return static_cast<std::uint64_t>(ms);
}

// Create this only after the exchange on the flag has succeeded. A guard built by a refused caller
// would clear the flag while another probe still owns the window.
struct ProbeGuard {
  ~ProbeGuard() { probe_transition_running.store(false); }
};

// The probe's mode argument: the plain text or the one-key object form.
Result<WindowProbeMode> probe_mode_arg(const CommandCall& call) {
  const json::Value* v = call.args.find("mode");
  auto invalid = [&](std::string why) {
    return Err{"invalid args `mode` for command `" + std::string(call.command) + "`: " + why};
  };
  if (!v) return invalid("command " + std::string(call.command) + " missing required key mode");
  const auto* text = v->as_string();
  const auto* obj = v->as_object();
  if (!text && !(obj && obj->size() == 1)) return invalid("invalid type, expected string or map");
  // In the object form the single key names the mode and its value goes along for the check; the
  // size test above is what makes reading the first entry valid.
  auto id = text ? document::identify_window_probe_mode(*text)
                 : document::identify_window_probe_mode(obj->begin()->first, &obj->begin()->second);
  if (!id.ok()) return invalid(id.error().display());
  return static_cast<WindowProbeMode>(*id);
}

// Drives the window back to the flags of the first snapshot and fills in the failure result. Size
// and position are not restored, only fullscreen and maximized. The restore gets its own bound,
// counted from now and capped by the request, because the transition's deadline may already have
// passed.
WindowProbeResult probe_transition_failed(AppHandle& app, std::string_view window, ProbeDeadline request,
                                          WindowProbeResult result, const std::string& transition_error) {
  const auto& previous = result.previous_native;
  auto restore = drive_window_to_flags(app, window, probe_deadline_within(request, kProbeRestore),
                                       previous.is_fullscreen, previous.is_maximized);
  result.ok = false;
  result.mode_settled = false;
  std::string previous_mode(probe_mode_message_name(previous.mode));
  if (restore.state.ok()) {
    const auto& restored = *restore.state;
    result.restored_previous_mode =
        restored.is_fullscreen == previous.is_fullscreen && restored.is_maximized == previous.is_maximized;
    result.current_native = restored;
    result.needs_user_activation = needs_user_activation(restored);
    result.error = "window mode transition failed; previous " + previous_mode +
                   " fullscreen/maximized flags were restored (" + transition_error + ")";
  } else {
    result.restored_previous_mode = false;
    // After a failed restore, one short read tries to report where the window ended up. If that
    // fails too, the current state is left as it was passed in and the user is assumed to be
    // needed.
    auto last = capture_native_window_snapshot(app, window, probe_deadline_within(request, kProbeLastSnapshot));
    if (last.ok()) result.current_native = *last;
    result.needs_user_activation = last.ok() ? needs_user_activation(*last) : true;
    result.error = "window mode transition failed (" + transition_error +
                   "); restoring exact fullscreen/maximized flags for " + previous_mode + " also failed (" +
                   restore.state.error() + ")";
  }
  log::warn(kProbeLogTarget, "window mode transition failed", {{"error", *result.error}});
  return result;
}

}  // namespace

bool needs_user_activation(const WindowProbeState& s) {
  return !s.is_visible || !s.is_focused || s.is_minimized || s.occlusion_visible == false;
}

Result<WindowProbeState> capture_native_window_snapshot(AppHandle& app, std::string_view window,
                                                        ProbeDeadline deadline) {
  // The label is copied because the task can run after the caller has timed out and its string
  // view has gone.
  auto read = [&app, label = std::string(window), deadline]() -> Result<WindowProbeState> {
    if (ProbeSteadyClock::now() >= deadline)
      return Err{"native window snapshot expired before reaching the window system"};
    auto native = app.read_native_window(label);
    if (!native.ok()) return Err{native.error()};
    return probe_state_from_native(*native);
  };
  return probe_on_main_thread<WindowProbeState>(app, deadline, std::move(read), "native window snapshot timed out",
                                                "native window snapshot task was dropped");
}

// Asks the window system for one change. Success means only that the request was accepted, so
// callers follow it with confirm_native_window_mutation before relying on the new state.
Status<> apply_native_window_mutation(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                      WindowProbeMutation kind) {
  if (deadline - ProbeSteadyClock::now() <= kProbeSettleMargin)
    return Err{"native window mutation has no time left to settle"};
  // The posted change must be answered 350 ms before the caller's deadline: with 8000 ms left, it
  // has 7650 ms. The remainder is kept for the confirming snapshots.
  const ProbeDeadline shell_deadline = deadline - kProbeSettleMargin;
  auto change = [&app, label = std::string(window), shell_deadline, kind]() -> Result<Unit> {
    // Checked again on the main thread, because a task that sat in the queue too long would
    // otherwise change the window after its caller had reported a timeout.
    if (ProbeSteadyClock::now() >= shell_deadline)
      return Err{"native window mutation expired before reaching the window system"};
    auto done = app.change_window_mode(label, kind);
    if (done.ok()) return ok_unit;
    switch (kind) {
      case WindowProbeMutation::FullscreenOff:
      case WindowProbeMutation::FullscreenOn:
        return Err{"set fullscreen state: " + done.error()};
      case WindowProbeMutation::Maximize:
        return Err{"maximize window: " + done.error()};
      case WindowProbeMutation::Unmaximize:
        break;
    }
    return Err{"restore window: " + done.error()};
  };
  return probe_on_main_thread<Unit>(app, shell_deadline, std::move(change), "native window mutation timed out",
                                    "native window mutation task was dropped");
}

Result<WindowProbeState> confirm_native_window_mutation(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                                        WindowProbeMutation kind) {
  return probe_settle_until(app, window, deadline,
                            [kind](const WindowProbeState& s) { return probe_mutation_reached(kind, s); });
}

// Reaches an exact pair of flags by reading the window, making at most one change per pass and
// reading again. From fullscreen to maximized it takes FullscreenOff, then Maximize, then a final
// settling pass. Working from fresh snapshots lets it cope with a window that lands in another
// state than expected, and the shared deadline bounds all passes together.
WindowDriveOutcome drive_window_to_flags(AppHandle& app, std::string_view window, ProbeDeadline deadline,
                                         bool fullscreen, bool maximized) {
  WindowDriveOutcome out{Err{std::string()}, false};
  for (;;) {
    auto snapshot = capture_native_window_snapshot(app, window, deadline);
    if (!snapshot.ok()) {
      out.state = std::move(snapshot);
      return out;
    }
    std::optional<WindowProbeMutation> kind;
    if (snapshot->is_fullscreen) {
      // A fullscreen window stays so only if both flags already match. With the wrong maximized
      // flag it leaves fullscreen first, is maximized or unmaximized on the next pass, and enters
      // fullscreen last.
      if (!(fullscreen && snapshot->is_maximized == maximized)) kind = WindowProbeMutation::FullscreenOff;
    } else if (snapshot->is_maximized != maximized) {
      kind = maximized ? WindowProbeMutation::Maximize : WindowProbeMutation::Unmaximize;
    } else if (fullscreen) {
      kind = WindowProbeMutation::FullscreenOn;
    }
    // Matching flags in one snapshot are not enough: the window may still be animating, so the
    // pair must also hold over a stable run.
    if (!kind) {
      out.state = probe_settle_until(app, window, deadline, [fullscreen, maximized](const WindowProbeState& s) {
        return s.is_fullscreen == fullscreen && s.is_maximized == maximized;
      });
      return out;
    }
    // Set before the call, so an attempt that fails or times out is still reported; the change may
    // have reached the window all the same.
    out.transition_attempted = true;
    if (auto applied = apply_native_window_mutation(app, window, deadline, *kind); !applied.ok()) {
      out.state = Err{applied.error()};
      return out;
    }
    if (auto confirmed = confirm_native_window_mutation(app, window, deadline, *kind); !confirmed.ok()) {
      out.state = std::move(confirmed);
      return out;
    }
  }
}

// Sleeps for 100 ms or until the deadline, whichever comes first. With 40 ms left it sleeps those
// 40 ms and then fails, so success means there is still time for another snapshot.
Status<> window_settle_pause(ProbeDeadline deadline) {
  if (ProbeSteadyClock::now() >= deadline) return Err{"native window transition timed out"};
  std::this_thread::sleep_until(std::min(deadline, ProbeSteadyClock::now() + kProbeSettlePause));
  if (ProbeSteadyClock::now() >= deadline) return Err{"native window transition timed out"};
  return ok_unit;
}

Result<ProbeDeadline> compute_probe_deadline(std::uint64_t expires_at_unix_ms, std::uint64_t now_unix_ms,
                                             ProbeDeadline now) {
  // This test must come before the subtraction, which is unsigned and would wrap to a huge lead
  // for an expired request.
  if (expires_at_unix_ms <= now_unix_ms) return Err{"window probe request expired before native handling"};
  const std::uint64_t ahead = expires_at_unix_ms - now_unix_ms;
  // A lead of exactly 15000 ms passes and 15001 ms is refused. Bounding it here also keeps the
  // conversion to signed milliseconds below in range.
  if (ahead > std::uint64_t(kProbeMaxAhead.count()))
    return Err{"window probe request deadline exceeds the 15 second bridge bound"};
  if (ProbeDeadline::max() - now < milliseconds(ahead))
    return Err{"window probe request deadline overflowed native time"};
  return now + milliseconds(ahead);
}

// Exactly 12250 ms left is enough; 12249 ms is refused.
Status<> require_transition_budget(ProbeDeadline deadline, ProbeDeadline now) {
  if (deadline - now < kProbeBudget)
    return Err{"window probe request has less than " + std::to_string(kProbeBudget.count()) +
               "ms left; refusing to start a native transition"};
  return ok_unit;
}

CommandResult set_dev_window_probe_mode(const CommandCall& call) {
  QV_TRY(mode_arg, probe_mode_arg(call));
  QV_TRY(expires, arg<std::uint64_t>(call, "expiresAtUnixMs"));
  if (call.window_label != kProbeWindow)
    return Err{"window " + std::string(call.window_label) + " is not allowed to use the window probe"};
  QV_TRY(now_ms, probe_now_unix_ms());
  QV_TRY(request_deadline, compute_probe_deadline(*expires, *now_ms, ProbeSteadyClock::now()));
  const WindowProbeMode mode = *mode_arg;
  const ProbeDeadline request = *request_deadline;

  bool idle = false;
  // Claimed after the arguments, caller and deadline are checked, so a bad request never takes the
  // flag. A second probe is refused at once instead of waiting.
  if (!probe_transition_running.compare_exchange_strong(idle, true))
    return Err{"a native window probe transition is already running"};
  ProbeGuard guard;
  AppHandle& app = call.app;
  const std::string_view window = call.window_label;

  QV_TRY(first, capture_native_window_snapshot(app, window, probe_deadline_within(request, kProbeFirstSnapshot)));
  const WindowProbeState& previous = *first;
  WindowProbeResult result;
  result.requested_mode = mode;
  result.previous_native = previous;
  // A window the user must bring back is left alone. The reply marks the previous mode as restored
  // because nothing was changed, and the mode as settled only if it already was the requested one.
  if (needs_user_activation(previous)) {
    result.mode_settled = previous.mode == mode;
    result.needs_user_activation = true;
    result.restored_previous_mode = true;
    result.current_native = previous;
    return Reply(JsonText{document::serialize_window_probe_result(result)});
  }
  // Measured after the first snapshot, which may have used up to a second, and before the first
  // change, so no transition starts without time for its own rollback.
  if (auto budget = require_transition_budget(request, ProbeSteadyClock::now()); !budget.ok())
    return Err{budget.error()};

  const ProbeDeadline transition = probe_deadline_within(request, kProbeTransition);
  WindowDriveOutcome outcome{Err{std::string()}, false};
  switch (mode) {
    case WindowProbeMode::Windowed:
      outcome = drive_window_to_flags(app, window, transition, false, false);
      break;
    case WindowProbeMode::Maximized:
      outcome = drive_window_to_flags(app, window, transition, false, true);
      break;
    // Fullscreen accepts either maximized flag, so it does not use drive_window_to_flags, which
    // would need an exact value and might leave fullscreen just to correct it.
    case WindowProbeMode::Fullscreen: {
      auto now = capture_native_window_snapshot(app, window, transition);
      if (!now.ok()) {
        outcome.state = std::move(now);
      } else if (now->is_fullscreen) {
        outcome.state =
            probe_settle_until(app, window, transition, [](const WindowProbeState& s) { return s.is_fullscreen; });
      } else {
        outcome.transition_attempted = true;
        auto applied = apply_native_window_mutation(app, window, transition, WindowProbeMutation::FullscreenOn);
        outcome.state = applied.ok()
                            ? confirm_native_window_mutation(app, window, transition, WindowProbeMutation::FullscreenOn)
                            : Result<WindowProbeState>(Err{applied.error()});
      }
      break;
    }
  }
  result.transition_attempted = outcome.transition_attempted;
  // A failed transition is still a normal reply: the record carries the error and the outcome of
  // the restore.
  if (!outcome.state.ok())
    return Reply(JsonText{document::serialize_window_probe_result(
        probe_transition_failed(app, window, request, std::move(result), outcome.state.error()))});
  result.needs_user_activation = needs_user_activation(*outcome.state);
  // The mode can settle while the window ends up unfocused or hidden. Then `ok` is false although
  // `mode_settled` is true, and no rollback is made.
  result.ok = !result.needs_user_activation;
  result.mode_settled = true;
  result.current_native = *outcome.state;
  return Reply(JsonText{document::serialize_window_probe_result(result)});
}

}  // namespace qv::commands
