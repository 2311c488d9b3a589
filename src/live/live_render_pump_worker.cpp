#include "live/live_render_pump_worker.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "animation/animated_frame.hpp"
#include "host/app_handle.hpp"
#include "live/live_render_pump_audio.hpp"
#include "live/live_render_pump_cadence.hpp"
#include "live/live_render_pump_controls.hpp"
#include "live/live_render_pump_output.hpp"
#include "live/live_render_pump_temporal.hpp"
#include "live/native_present_handoff.hpp"
#include "live/native_present_worker.hpp"
#include "logging/logging.hpp"
#include "render/stack_queries.hpp"
#include "state/activity_guard.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using Reason = LiveRenderPumpStopReason;
constexpr std::string_view kWorkerLog = "quorvane::live_render_pump";
// A cadence wait's timer may fire this late; the default 50 µs slack is already most of a
// lateness budget of a few milliseconds once the scheduler adds its own.
constexpr unsigned long kTimerSlackNs = 1000;

struct LoopFailure {
  std::string text;
  Reason reason = Reason::RenderFailed;
};
// None: the loop ended cleanly (the run was stopped from outside or came to its end).
using LoopEnd = std::optional<LoopFailure>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void record_stale_output(LiveRenderPumpRun& run) {
  std::lock_guard l(run.handle.status->lock);
  auto& s = run.handle.status->status;
  if (s.stop_reason != Reason::Requested) s.counters.stale_outputs = saturating_add(s.counters.stale_outputs, 1);
}

// The last stretch before a deadline is spun rather than slept: a timed wake-up on a busy
// machine comes a scheduler tick late, which is most of a frame's lateness budget.
constexpr auto kSpinBeforeDeadline = std::chrono::microseconds(1500);

// Waits until `until` or the stop signal, spinning the last `spin` of it; answers whether the
// stop signal is raised.
bool wait_until_or_stopped(LiveRenderPumpStopSignal& stop, Clock::time_point until, Clock::duration spin) {
  std::unique_lock l(stop.lock);
  while (!stop.raised) {
    const auto now = Clock::now();
    if (now >= until) return false;
    if (until - now > spin) {
      stop.changed.wait_until(l, until - spin);
      continue;
    }
    l.unlock();
    while (Clock::now() < until) {
    }
    l.lock();
  }
  return true;
}

// The page's cap, but never faster than the animation has frames nor than 120 a second:
// rendering the same authored frame twice shows nothing new.
double live_render_pump_rate(const PreparedLiveRenderPumpRun& p) {
  return std::min({p.target_fps, p.project.frame_rate, 120.0});
}

// A rate too slow for the grid has no period; its run ends before a slot is rendered.
std::chrono::nanoseconds one_period(double fps) {
  auto period = live_render_pump_slot_offset(1, fps);
  return period.ok() ? *period : std::chrono::nanoseconds(0);
}

class FrameLoop {
 public:
  FrameLoop(AppHandle& app, PreparedLiveRenderPumpRun& prepared, LiveRenderPumpStartupSlot& startup)
      : app_(app), p_(prepared), run_(*prepared.run), startup_(startup),
        image_state_(app.state().get<ImageStateManager>()), fps_(live_render_pump_rate(prepared)),
        lead_(one_period(fps_)),
        controls_(prepared.project.tracks) {}

  LoopEnd run() {
    auto audio = LiveRenderPumpAudio::start(p_);
    if (!audio.ok()) return LoopFailure{audio.error()};
    audio_.emplace(std::move(*audio));
    if (stack_uses_temporal_effects(p_.items)) {
      temporal_.emplace(collect_enabled_stack_items(p_.items, 0));
      if (p_.temporal_preroll) {
        auto base = base_time(Clock::now());
        if (!base.ok()) return LoopFailure{base.error()};
        if (auto end = preroll(*base)) return *end;
      }
    }
    // Taken after the pre-roll, so that its time does not move an anchored run's timeline.
    const Clock::time_point origin = Clock::now();
    auto base = base_time(origin);
    if (!base.ok()) return LoopFailure{base.error()};
    if (!live_render_pump_rate_is_schedulable(fps_)) return LoopFailure{std::string(kCadenceRateError)};
    offer_live_render_pump_outcome(startup_, LiveRenderPumpStartupSlot::State::Started);
    if (!current()) return std::nullopt;

    // Each slot's frame is rendered ahead of its deadline, by about the time recent renders
    // took (at most a period, when the previous frame is handed over), and is handed over at
    // the deadline. Inputs are so sampled late, and a stack slower than a period still gains a
    // period: only a render that ends two periods past its own deadline loses the next slot.
    std::uint64_t next_slot = 0;
    for (;;) {
      if (!live_render_pump_run_is_live(run_)) return std::nullopt;
      const Clock::time_point now = Clock::now();
      auto due = live_render_pump_due_slot(std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin),
                                           fps_);
      if (!due.ok()) return LoopFailure{due.error()};
      const std::uint64_t slot = std::max(next_slot, *due);
      const std::uint64_t skipped = slot - next_slot;
      auto slot_offset = live_render_pump_slot_offset(slot, fps_);
      if (!slot_offset.ok()) return LoopFailure{slot_offset.error()};
      if (slot == UINT64_MAX) return LoopFailure{std::string(kCadenceExhaustedError)};
      if (canvas_changed()) return LoopFailure{"Live render pump canvas source changed; prepare a new run"};
      next_slot = slot + 1;
      if (run_.transport.kind == LiveRenderPumpTransport::Kind::WindowsSharedBuffer)
        return LoopFailure{"Windows SharedBuffer ownership was lost during the Live run", Reason::PresentFailed};
      auto position = live_render_pump_timeline_position(p_.project, slot, *base, fps_);
      if (!position.ok()) return LoopFailure{position.error()};
      if (auto end = produce(slot, skipped, origin + *slot_offset, *position)) return *end;
    }
  }

 private:
  bool current() const { return run_.handle.token->load(std::memory_order_acquire) == run_.handle.run_id; }

  // The start time, or with an anchor the start time plus what has passed since it.
  Result<double> base_time(Clock::time_point now) const {
    if (!p_.anchor) return p_.start_time_seconds;
    const double since = std::max(0.0, std::chrono::duration<double>(now - *p_.anchor).count());
    auto pos = live_render_pump_timeline_position(p_.project, 0, since + p_.start_time_seconds, fps_);
    if (!pos.ok()) return Err{pos.error()};
    return pos->timeline_time_seconds;
  }

  // The frames before the first one rendered into the history only: never published, staged
  // or counted as rendered.
  std::optional<LoopEnd> preroll(double base) {
    auto first = live_render_pump_timeline_position(p_.project, 0, base, 1);
    if (!first.ok()) return LoopEnd{LoopFailure{first.error()}};
    LiveRenderPumpItems items;
    {
      std::lock_guard l(run_.parameters_lock);
      items = run_.items;
    }
    for (std::uint32_t ordinal : live_render_pump_preroll_ordinals(first->authored_ordinal, first->total_frame_count)) {
      if (!live_render_pump_run_is_live(run_)) return LoopEnd{};
      if (canvas_changed()) return LoopEnd{LoopFailure{"Live render pump canvas source changed during temporal pre-roll"}};
      // The history leads into the first frame with the control values the page has already set.
      if (controls_.take(run_)) prepared_items_.reset();
      if (auto prepared = prepare_stack(items); !prepared.ok()) return LoopEnd{LoopFailure{prepared.error()}};
      LiveTemporalCommit commit;
      auto frame = temporal_->render(p_.project, ordinal, enabled_, prefix_ ? &*prefix_ : nullptr, app_, image_state_,
                                     p_.scale, commit, controls_.values().empty() ? nullptr : &controls_.values());
      if (!live_render_pump_run_is_live(run_)) return LoopEnd{};
      if (canvas_changed())
        return LoopEnd{LoopFailure{"Live render pump canvas source changed during temporal pre-roll render"}};
      if (!frame.ok()) return LoopEnd{LoopFailure{frame.error()}};
      std::lock_guard l(run_.handle.status->lock);
      add_live_temporal_commit(run_.handle.status->status.counters, commit);
    }
    return std::nullopt;
  }

  bool canvas_changed() {
    auto g = image_state_.image_generation();
    return !g.ok() || *g != p_.canvas_generation;
  }

  // One frame for `slot`, handed over no earlier than its deadline; answers an end of the
  // loop, or none to go on.
  std::optional<LoopEnd> produce(std::uint64_t slot, std::uint64_t skipped, Clock::time_point deadline,
                                 const LiveRenderPumpTimelinePosition& pos) {
    // Bounded by the deadline; a stop, supersede or reload raises the signal and ends it at once.
    const Clock::time_point planned = std::max(Clock::now(), deadline - lead_.lead());
    (void)wait_until_or_stopped(run_.stop, planned, Clock::duration::zero());
    if (!live_render_pump_run_is_live(run_)) return LoopEnd{};
    LiveRenderPumpItems items;
    {
      std::lock_guard l(run_.parameters_lock);
      items = run_.items;
    }
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const double started_unix_ms = std::floor(std::chrono::duration<double, std::milli>(wall).count());
    if (started_unix_ms < 1 || started_unix_ms > 9007199254740991.0)
      return LoopEnd{LoopFailure{"system clock produced an invalid Unix timestamp"}};
    const Clock::time_point render_start = Clock::now();
    if (p_.on_frame_render) p_.on_frame_render(slot, deadline);
    auto audio = audio_->frame_values(pos.timeline_time_seconds);
    if (!audio.ok()) return LoopEnd{LoopFailure{audio.error()}};
    const StackValueOverrides* live = *audio ? &(*audio)->overrides : nullptr;
    if (controls_.take(run_)) prepared_items_.reset();
    // Control values first, the audio program's over them (the page keeps the two apart).
    StackValueOverrides merged;
    if (!controls_.values().empty()) {
      merged = controls_.values();
      if (live)
        for (const auto& [target, paths] : *live)
          for (const auto& [path, v] : paths) merged[target][path] = v;
      live = &merged;
    }
    if (auto prepared = prepare_stack(items); !prepared.ok()) return LoopEnd{LoopFailure{prepared.error()}};
    LiveTemporalCommit commit;
    auto frame = temporal_ ? temporal_->render(p_.project, pos.authored_ordinal, enabled_, prefix_ ? &*prefix_ : nullptr,
                                               app_, image_state_, p_.scale, commit, live)
                           : render_animated_stack_frame(p_.project, pos.authored_ordinal, enabled_,
                                                         prefix_ ? &*prefix_ : nullptr, app_, image_state_, p_.scale,
                                                         nullptr, live);
    // A run's first render also builds the stack's caches: it says little about the next.
    if (sequence_ > 0) lead_.record(Clock::now() - planned);
    if (canvas_changed()) return LoopEnd{LoopFailure{"Live render pump canvas source changed during render"}};
    if (!live_render_pump_run_is_live(run_)) return stale();
    if (p_.capture && live_capture_has_ended(*p_.capture))
      return current() ? LoopEnd{LoopFailure{"Native Live audio capture was revoked during render"}} : LoopEnd{};
    if (!frame.ok()) return LoopEnd{LoopFailure{frame.error()}};
    const double render_ms = std::chrono::duration<double, std::milli>(Clock::now() - render_start).count();
    (void)wait_until_or_stopped(run_.stop, deadline, kSpinBeforeDeadline);
    if (!live_render_pump_run_is_live(run_)) return stale();
    // The slot's own check, as a frame rendered at its deadline would have met it.
    if (canvas_changed()) return LoopEnd{LoopFailure{"Live render pump canvas source changed; prepare a new run"}};
    // Measured at the hand-off: how late the slot's frame is, not when its render began.
    const double lateness_ms =
        std::chrono::duration<double, std::milli>(std::max(Clock::now() - deadline, Clock::duration::zero())).count();
    if (sequence_ == UINT64_MAX) return LoopEnd{LoopFailure{"Live render pump sequence overflowed", Reason::PresentFailed}};
    ++sequence_;

    LiveRenderPumpFrame record;
    record.run_id = run_.handle.run_id;
    record.sequence = sequence_;
    record.cadence_slot = slot;
    record.width = frame->width;
    record.height = frame->height;
    record.color_space = p_.display_p3 ? CanvasColorSpace::DisplayP3 : CanvasColorSpace::Srgb;
    record.render_started_unix_ms = started_unix_ms;
    record.render_ms = render_ms;
    record.lateness_ms = lateness_ms;
    record.timeline_time_seconds = pos.timeline_time_seconds;
    record.authored_time_seconds = pos.authored_time_seconds;
    record.unwrapped_timeline_time_seconds = pos.unwrapped_timeline_time_seconds;
    record.authored_ordinal = pos.authored_ordinal;
    record.unwrapped_authored_ordinal = pos.unwrapped_authored_ordinal;
    record.total_frame_count = pos.total_frame_count;
    record.timeline_duration_seconds = pos.timeline_duration_seconds;
    if (*audio) record.live_audio_values = std::move((*audio)->values);
    record.realtime_output_candidate = stage_live_frame_for_canvas_output(
        app_, record.run_id, sequence_, frame->pixels, frame->width, frame->height, p_.display_p3);
    if (!live_render_pump_run_is_live(run_)) return stale();

    // A payload that is not exactly the frame's size never reaches the presenter.
    if (frame->pixels.size() != static_cast<std::size_t>(frame->width) * frame->height * 4)
      return LoopEnd{LoopFailure{"Live render pump produced a frame of the wrong byte length"}};
    const auto& t = run_.transport;
    auto ticket = std::make_shared<NativePresentTicket>();
    {
      std::lock_guard gate(native_present_lifecycle_gate());
      std::shared_lock read(native_present_identity_lock());
      if (!native_present_identity_matches(t.session, t.epoch, t.handoff_nonce))
        return LoopEnd{LoopFailure{"native presenter rejected the Live render pump frame", Reason::PresentFailed}};
      ticket->session = t.session;
      ticket->epoch = native_present_lifecycle().epoch.load(std::memory_order_acquire);
      NativePresentFrame handed{.epoch = ticket->epoch, .payload = std::move(frame->pixels), .session = t.session,
                                .handoff_nonce = t.handoff_nonce, .width = record.width, .height = record.height,
                                .color_space = static_cast<std::uint8_t>(p_.display_p3 ? 1 : 0), .ticket = ticket};
      if (enqueue_native_present_frame(std::move(handed)) != NativeEnqueue::Accepted) {
        abandon_native_present_ticket(*ticket);
        return LoopEnd{LoopFailure{"native presenter rejected the Live render pump frame", Reason::PresentFailed}};
      }
    }
    record.native_presented = true;
    if (!live_render_pump_run_is_live(run_)) {
      abandon_native_present_ticket(*ticket);
      return stale();
    }
    if (auto end = publish(*ticket, skipped, commit, record)) return end;
    record.skipped_deadlines = saturating_add(skipped, carried_skips_);
    carried_skips_ = 0;
    return announce(std::move(record));
  }

  // The frame becomes drawable and counts, its history commit with it (a frame rendered ahead
  // is not counted before its deadline); a run that stopped meanwhile gives it up.
  std::optional<LoopEnd> publish(NativePresentTicket& ticket, std::uint64_t skipped, const LiveTemporalCommit& commit,
                                 LiveRenderPumpFrame& record) {
    std::lock_guard gate(native_present_lifecycle_gate());
    std::shared_lock read(native_present_identity_lock());
    const auto& t = run_.transport;
    if (!native_present_identity_matches(t.session, t.epoch, t.handoff_nonce)) {
      abandon_native_present_ticket(ticket);
      return LoopEnd{LoopFailure{"native ownership changed before publication", Reason::PresentFailed}};
    }
    if (canvas_changed()) {
      abandon_native_present_ticket(ticket);
      return LoopEnd{LoopFailure{"canvas source changed before native publication"}};
    }
    // Held to the end: a capture's stop waits for this publication, and none follows it.
    std::unique_lock<std::mutex> capture_stop;
    if (p_.capture) {
      capture_stop = std::unique_lock(p_.capture->stop_lock);
      if (live_capture_has_ended(*p_.capture)) {
        abandon_native_present_ticket(ticket);
        return LoopEnd{LoopFailure{std::string(kLiveCaptureEndedError)}};
      }
    }
    {
      std::lock_guard l(run_.handle.status->lock);
      auto& s = run_.handle.status->status;
      if (run_.handle.token->load(std::memory_order_acquire) != run_.handle.run_id ||
          s.phase != LiveRenderPumpPhase::Running) {
        abandon_native_present_ticket(ticket);
        if (s.stop_reason != Reason::Requested) s.counters.stale_outputs = saturating_add(s.counters.stale_outputs, 1);
        return LoopEnd{};
      }
      s.counters.rendered_frames = saturating_add(s.counters.rendered_frames, 1);
      s.counters.editor_native_byte_submissions = saturating_add(s.counters.editor_native_byte_submissions, 1);
      s.counters.skipped_deadlines = saturating_add(s.counters.skipped_deadlines, skipped);
      if (temporal_) add_live_temporal_commit(s.counters, commit);
    }
    record.realtime_output_resolved =
        publish_live_frame_to_canvas_output(app_, record.run_id, record.sequence, record.realtime_output_candidate);
    (void)make_native_present_ticket_ready(ticket);
    return std::nullopt;
  }

  std::optional<LoopEnd> announce(LiveRenderPumpFrame record) {
    std::optional<LiveRenderPumpFrame> to_announce;
    {
      std::lock_guard l(run_.published_lock);
      auto& slot = run_.published;
      if (slot.closed || (slot.last && slot.last->sequence >= record.sequence)) return std::nullopt;
      slot.last = record;
      if (!slot.outstanding) {
        slot.outstanding = true;
        slot.outstanding_sequence = record.sequence;
        to_announce = std::move(record);
      }
    }
    if (!to_announce) return std::nullopt;
    std::lock_guard l(run_.handle.status->lock);
    const auto& s = run_.handle.status->status;
    const bool current = run_.handle.token->load(std::memory_order_acquire) == run_.handle.run_id;
    const bool live = current && s.phase == LiveRenderPumpPhase::Running;
    const bool requested_stop = !current && s.phase == LiveRenderPumpPhase::Stopped && s.stop_reason == Reason::Requested;
    if (!live && !requested_stop) {
      if (s.stop_reason != Reason::Requested)
        run_.handle.status->status.counters.stale_outputs =
            saturating_add(run_.handle.status->status.counters.stale_outputs, 1);
      return LoopEnd{};
    }
    run_.published_sequence.store(to_announce->sequence, std::memory_order_release);
    // The shell queues the event for its main loop: emitting under the status lock never waits
    // for the page, and a stop cannot come between the check and the announcement.
    auto sent = app_.emit("live-render-pump-frame", serialize_live_render_pump_frame(*to_announce), "main");
    if (!sent.ok()) return LoopEnd{LoopFailure{"could not emit Live render pump frame: " + sent.error(), Reason::PresentFailed}};
    return std::nullopt;
  }

  // The stack in render form and its stable prefix (the leading items no track changes),
  // rendered once for each item list: a live edit installs a new list and so a new prefix.
  Status<> prepare_stack(const LiveRenderPumpItems& items) {
    if (items == prepared_items_) return ok_unit;
    enabled_ = collect_enabled_stack_items(*items, 0);
    IdSet driven = audio_->driven();
    driven.insert(controls_.targets().begin(), controls_.targets().end());
    const StablePrefix prefix = find_stable_prefix(enabled_, p_.project.tracks, driven);
    auto snapshot = build_stable_prefix_snapshot(enabled_, prefix.first_dependent, app_, image_state_, p_.scale);
    if (!snapshot.ok()) return Err{snapshot.error()};
    prefix_ = std::move(*snapshot);
    prepared_items_ = items;
    return ok_unit;
  }

  std::optional<LoopEnd> stale() {
    record_stale_output(run_);
    return LoopEnd{};
  }

  AppHandle& app_;
  PreparedLiveRenderPumpRun& p_;
  LiveRenderPumpRun& run_;
  LiveRenderPumpStartupSlot& startup_;
  ImageStateManager& image_state_;
  const double fps_;
  LiveRenderPumpLead lead_;
  LiveRenderPumpItems prepared_items_;
  std::vector<document::StackItem> enabled_;
  std::optional<StablePrefixSnapshot> prefix_;
  std::optional<LiveTemporalHistory> temporal_;  // only for a stack of temporal effects
  std::optional<LiveRenderPumpAudio> audio_;
  LiveRenderPumpControls controls_;
  std::uint64_t sequence_ = 0;
  std::uint64_t carried_skips_ = 0;
};

// How long a new run's worker waits for an older run's loop to let go of the gate. The older
// loop was asked to stop when the new run was prepared and ends within a frame.
constexpr std::chrono::seconds kWorkerGateWait{10};

void run_live_render_pump_thread(AppHandle& app, const LiveRenderPumpWorkerInputs& in,
                                 std::shared_ptr<std::timed_mutex> gate) {
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  PreparedLiveRenderPumpRun& p = *in.prepared;
  LiveRenderPumpRun& run = *p.run;
  LoopEnd end;
  std::optional<AppNapGuard> activity;
  if (gate->try_lock_for(kWorkerGateWait)) {
    activity.emplace(begin_app_nap_activity("quorvane Live render pump"));
    try {
      end = FrameLoop(app, p, *in.startup).run();
    } catch (const std::exception& e) {
      end = LoopFailure{std::string("Live render pump worker panicked: ") + e.what()};
    } catch (...) {
      end = LoopFailure{"Live render pump worker panicked: unknown panic payload"};
    }
    gate->unlock();
  } else {
    end = LoopFailure{"Live render pump worker gate was not released in time"};
  }

  std::optional<std::string> error;
  if (end) {
    error = end->text;
    (void)mark_live_render_pump_run_stopped(run.handle, end->reason);
  } else if (live_render_pump_run_is_live(run)) {
    (void)mark_live_render_pump_run_stopped(run.handle, Reason::Completed);
  }
  discard_canvas_output_frames_of_run(app, run.handle.run_id);
  {
    std::lock_guard l(run.published_lock);
    run.published.closed = true;
  }
  const LiveRenderPumpStatus status = copy_live_render_pump_status(run);
  {
    std::lock_guard l(run.worker_lock);
    run.worker_running = false;
  }
  activity.reset();
  mark_live_render_pump_drained(*in.drain);
  emit_live_render_pump_stopped(app, run, status, error);
  log_native_present_stages("native presentation after a Live run");
  offer_live_render_pump_outcome(*in.startup,
                                 error ? LiveRenderPumpStartupSlot::State::Failed
                                       : LiveRenderPumpStartupSlot::State::EndedBeforeStart,
                                 error.value_or(""));
  if (error) log::warn(kWorkerLog, "Live render pump run ended with an error", {{"run_id", run.handle.run_id}, {"error", *error}});
}

}  // namespace

std::string live_render_pump_thread_name(std::uint64_t run_id) {
  std::string digits = std::to_string(run_id);
  if (digits.size() > 7) digits = digits.substr(digits.size() - 7);
  return "qv-live-" + digits;
}

void emit_live_render_pump_stopped(AppHandle& app, LiveRenderPumpRun& run, const LiveRenderPumpStatus& status,
                                   std::optional<std::string> error) {
  LiveRenderPumpStopPayload payload{run.handle.run_id, status, snapshot_last_live_render_pump_frame(run), std::move(error)};
  (void)app.emit("live-render-pump-stopped", serialize_live_render_pump_stop_payload(payload), "main");
}

Status<> spawn_live_render_pump_worker(LiveRenderPumpRuntimeState& state, AppHandle& app,
                                       LiveRenderPumpWorkerInputs inputs) {
  LiveRenderPumpRuntimeState::ThreadMarks marks;
  const std::string name = live_render_pump_thread_name(inputs.prepared->run->handle.run_id);
  {
    std::lock_guard l(inputs.prepared->run->worker_lock);
    inputs.prepared->run->worker_running = true;
  }
  try {
    std::thread t([&app, in = std::move(inputs), gate = state.worker_gate, marks, name] {
      marks.system_id->store(static_cast<int>(gettid()), std::memory_order_release);
      pthread_setname_np(pthread_self(), name.c_str());
      run_live_render_pump_thread(app, in, gate);
      marks.done->store(true, std::memory_order_release);
    });
    state.adopt_thread(std::move(t), marks);
  } catch (const std::system_error& e) {
    return Err{std::string(e.what())};
  }
  return ok_unit;
}

}  // namespace qv
