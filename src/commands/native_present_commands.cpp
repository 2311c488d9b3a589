/*
 * Connects the page to the native presenter. Lifecycle changes and probes are posted to the main
 * thread while the caller waits for a limited time; frames and viewports are passed on directly
 * from the calling thread. These carry a session and a handoff nonce that tie them to one owner of
 * the presentation. Code that must hold that identity still takes the lifecycle gate first and the
 * identity lock second.
 */
#include "commands/native_present_commands.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "live/native_present_diagnostics.hpp"
#include "live/native_present_handoff.hpp"
#include "live/native_present_lifecycle.hpp"
#include "logging/logging.hpp"

namespace qv::commands {
namespace {

// When this runs out the caller gets its answer, but the posted request is not withdrawn and may
// still take effect.
constexpr auto kNativePresentIntentWait = std::chrono::seconds(10);

// A missing header is passed on as no value for the reader to judge. The views point into the
// call's own headers and must not outlive it.
Result<NativePresentHandoff> call_handoff(const CommandCall& call) {
  return read_native_present_handoff_headers([&](std::string_view name) -> std::optional<std::string_view> {
    if (!call.headers) return std::nullopt;
    auto it = call.headers->find(std::string(name));
    if (it == call.headers->end()) return std::nullopt;
    return std::string_view(it->second);
  });
}

// Runs `probe` on the main thread and waits for its answer at most `limit`; a main thread that
// does not get to it in time leaves the caller without an answer (the probe still runs later).
// A task the main loop discards unrun (it is shutting down) is reported at once, not at the limit.
Result<std::string> on_main_within(AppHandle& app, std::chrono::milliseconds limit, std::function<std::string()> probe,
                                   std::string_view what, std::string_view limit_text) {
  // Shared ownership is needed because the caller may give up at the limit and return before the
  // task touches this.
  struct Pending {
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::string> answer;
    bool dropped = false;
  };
  // Its last copy goes with the posted task, run or discarded.
  struct Task {
    std::shared_ptr<Pending> reply;
    bool ran = false;
    ~Task() {
      if (ran) return;
      std::lock_guard l(reply->lock);
      reply->dropped = true;
      reply->done.notify_all();
    }
  };
  auto reply = std::make_shared<Pending>();
  auto task = std::make_shared<Task>();
  task->reply = reply;
  app.post_to_main([task, probe = std::move(probe)] {
    // The probe runs before the lock is taken; a slow probe holding it would keep the caller from
    // returning at its limit.
    std::string answer = probe();
    task->ran = true;
    std::lock_guard l(task->reply->lock);
    task->reply->answer = std::move(answer);
    task->reply->done.notify_all();
  });
  // Lets go of the caller's own reference. While it was held, a discarded task could not reach its
  // destructor, and the wait would last to the limit.
  task.reset();
  std::unique_lock l(reply->lock);
  if (!reply->done.wait_for(l, limit, [&] { return reply->answer || reply->dropped; }))
    return Err{std::string(what) + " main-thread task timed out after " + std::string(limit_text)};
  if (!reply->answer) return Err{std::string(what) + " main-thread task was dropped"};
  return std::move(*reply->answer);
}

// Stale identities and a presenter that is not taking frames drop the frame quietly.
void hand_over(const NativePresentHandoff& id, const NativePresentBody& body, Bytes pixels) {
  if (!admit_native_present_handoff(id.session, id.handoff_nonce)) return;
  NativePresentFrame frame;
  frame.payload = std::move(pixels);
  frame.session = id.session;
  frame.handoff_nonce = id.handoff_nonce;
  frame.width = body.width;
  frame.height = body.height;
  frame.color_space = body.color_space;
  (void)enqueue_native_present_frame(std::move(frame));
}

}  // namespace

CommandResult get_native_present_lifecycle(const CommandCall&) {
  return Reply(JsonText{native_present_lifecycle_json()});
}

CommandResult set_native_present_enabled(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  // The number is drawn on the calling thread before posting and travels with the request, so it
  // reflects when the call was made and not when the main thread got to it.
  QV_TRY(intent, next_native_present_intent());
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Status<>> status;
  };
  auto outcome = std::make_shared<Outcome>();
  AppHandle& app = call.app;
  // The label is copied because the task may run after this call has timed out and its data is
  // gone.
  call.app.post_to_main([&app, outcome, window = std::string(call.window_label), on = *enabled, n = *intent] {
    Status<> s = apply_native_present_intent(app, window, on, n);
    std::lock_guard l(outcome->lock);
    outcome->status = std::move(s);
    outcome->done.notify_all();
  });
  std::unique_lock l(outcome->lock);
  // A main thread that never gets to the request leaves the caller the lifecycle as it stands.
  if (!outcome->done.wait_for(l, kNativePresentIntentWait, [&] { return outcome->status.has_value(); }))
    log::warn("quorvane::native_present", "native present lifecycle intent timed out on the main thread");
  else if (!outcome->status->ok())
    log::warn("quorvane::native_present", "native present init failed; frontend keeps the DOM canvas",
              {{"error", outcome->status->error()}});
  // Success, failure and timeout all answer with the current lifecycle. The error itself goes only
  // to the log, so the page must read the outcome from this state.
  return Reply(JsonText{native_present_lifecycle_json()});
}

// Unlike the enabling command, a probe that gets no answer in time returns an error.
CommandResult get_native_present_health(const CommandCall& call) {
  QV_TRY(answer, on_main_within(call.app, std::chrono::milliseconds(500), [] { return probe_native_present_health_json(); },
                                "native presenter health", "500 milliseconds"));
  return Reply(JsonText{*answer});
}

CommandResult get_native_present_diagnostics(const CommandCall& call) {
  AppHandle& app = call.app;
  QV_TRY(answer, on_main_within(app, std::chrono::seconds(1), [&app] { return probe_native_present_diagnostics_json(app); },
                                "native presenter diagnostics", "1 second"));
  return Reply(JsonText{*answer});
}

CommandResult configure_native_present_diagnostics(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  QV_TRY(reset, arg<bool>(call, "reset"));
  // No frame is admitted meanwhile, so the identity the counters bind to cannot move under them.
  std::lock_guard gate(native_present_lifecycle_gate());
  // The gate comes before the identity lock here as in clear_pending_native_frame; taking them in
  // opposite orders could deadlock.
  std::unique_lock write(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  configure_native_present_capture(*enabled, *reset, l.session.load(), l.epoch.load());
  return Reply(json::Value(nullptr));
}

// Differs from native_present_render_payload only in the body format it parses. The reply is null
// even when the frame was dropped.
CommandResult native_present_frame(const CommandCall& call) {
  QV_TRY(id, call_handoff(call));
  if (!call.raw) return Err{std::string("native_present_frame expects a raw byte body")};
  QV_TRY(body, parse_native_present_frame_body(*call.raw));
  const auto from = call.raw->begin() + static_cast<std::ptrdiff_t>(body->pixels_at);
  // Copies exactly pixel_bytes from where the pixels start, because the queued frame needs a
  // buffer of its own.
  hand_over(*id, *body, Bytes(from, from + static_cast<std::ptrdiff_t>(body->pixel_bytes)));
  return Reply(json::Value(nullptr));
}

CommandResult native_present_render_payload(const CommandCall& call) {
  QV_TRY(id, call_handoff(call));
  if (!call.raw) return Err{std::string("native_present_render_payload expects a raw byte body")};
  QV_TRY(body, parse_native_present_render_payload(*call.raw));
  const auto from = call.raw->begin() + static_cast<std::ptrdiff_t>(body->pixels_at);
  hand_over(*id, *body, Bytes(from, from + static_cast<std::ptrdiff_t>(body->pixel_bytes)));
  return Reply(json::Value(nullptr));
}

CommandResult present_pending_frame(const CommandCall& call) {
  QV_TRY(generation, arg<std::uint64_t>(call, "generation"));
  QV_TRY(lane, arg<std::optional<std::int64_t>>(call, "lane"));
  QV_TRY(session, arg<std::uint64_t>(call, "expectedSession"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "expectedHandoffNonce"));
  QV_TRY(taken, present_pending_native_frame(*generation, *lane, *session, *nonce));
  return Reply(json::Value(*taken));
}

CommandResult set_native_present_viewport(const CommandCall& call) {
  QV_TRY(payload_value, arg<json::Value>(call, "payload"));
  QV_TRY(session, arg<std::uint64_t>(call, "expectedSession"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "handoffNonce"));
  // The payload is taken as plain JSON first and converted here, so the error can say what was
  // wrong inside it.
  auto payload = native_viewport_payload_from_value(*payload_value);
  if (!payload.ok())
    return Err{"invalid args `payload` for command `" + std::string(call.command) + "`: " + payload.error()};
  (void)offer_native_present_viewport({*session, *nonce}, *payload);
  return Reply(json::Value(nullptr));
}

// Clears only for the caller that still owns the presentation at the epoch it names. With
// drainBeforeClear it checks the identity, drains the presenter and checks again before clearing.
// If the caller expects epoch 7 and the current one is 8, nothing is cleared and the answer is
// cleared false with epoch 8.
CommandResult clear_pending_native_frame(const CommandCall& call) {
  QV_TRY(session, arg<std::uint64_t>(call, "expectedSession"));
  QV_TRY(epoch, arg<std::uint64_t>(call, "expectedEpoch"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "expectedHandoffNonce"));
  QV_TRY(drain, arg<bool>(call, "drainBeforeClear"));
  std::chrono::steady_clock::time_point deadline{};
  if (*drain) {
    // The deadline is fixed before any lock is taken, so time spent waiting for the locks counts
    // against it.
    QV_TRY(until, native_present_drain_deadline(std::chrono::steady_clock::now()));
    deadline = *until;
  }
  auto& l = native_present_lifecycle();
  // Null: the caller no longer owns native presentation. Otherwise the epoch it cleared to.
  auto check_and_clear = [&](bool clear) -> std::optional<Reply> {
    std::lock_guard gate(native_present_lifecycle_gate());
    std::unique_lock write(native_present_identity_lock());
    if (l.session.load() != *session || l.admitted_handoff_nonce.load() != *nonce) return Reply(json::Value(nullptr));
    const std::uint64_t current = l.epoch.load();
    if (current != *epoch)
      return Reply(JsonText{R"({"cleared":false,"epoch":)" + std::to_string(current) + "}"});
    if (!clear) return std::nullopt;
    // A drained clear leaves its proof for the diagnostics, of the epoch it drained.
    if (*drain) retain_native_present_drain_proof(*session, current, *nonce);
    return Reply(JsonText{R"({"cleared":true,"epoch":)" + std::to_string(begin_native_present_epoch()) + "}"});
  };
  if (!*drain) {
    forget_native_present_drain_proof();
    return *check_and_clear(true);
  }
  // With false this only checks and returns nothing if the identity and epoch match. With true it
  // always returns an answer, which is why the other calls may dereference it unchecked.
  if (auto answer = check_and_clear(false)) return std::move(*answer);
  // An older proof is dropped before draining, so a drain that fails leaves none behind.
  forget_native_present_drain_proof();
  if (auto drained = drain_native_presenter(*session, deadline); !drained.ok())
    return Err{drained.error()};
  // Neither lock was held during the drain, so the session, nonce or epoch may have changed and
  // must be checked again.
  return *check_and_clear(true);
}

}  // namespace qv::commands
