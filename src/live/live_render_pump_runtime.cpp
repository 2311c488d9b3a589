/*
 * Keeps the registry of runs and moves each one from registration through stop and drain to
 * finalization. Registering a run stores its id in the shared token, which makes it current, and
 * stops the older ones. Stopping changes a run's status and raises its signal; the drain record
 * then tells waiters when its worker is done. Only a stopped and drained run can be finalized,
 * which discards its queued output frames and lets pruning drop it from the registry. The pump's
 * threads are kept in the same state and joined by it.
 */
#include "live/live_render_pump_runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include "host/app_handle.hpp"
#include "live/live_render_pump_output.hpp"
#include "logging/logging.hpp"
#include "state/live_state.hpp"

namespace qv {
namespace {

constexpr std::string_view kPumpLog = "quorvane::live_render_pump";

using Reason = LiveRenderPumpStopReason;
using Phase = LiveRenderPumpPhase;

// Copies the pointer under the lock, so callers can wait on the record without holding the run's
// drain lock. Null means that no worker was started.
std::shared_ptr<LiveRenderPumpDrainRecord> drain_record_of(LiveRenderPumpRun& run) {
  std::lock_guard l(run.drain_lock);
  return run.drain;
}

// Finalizes a run found drained; the caller has checked the history. Answers whether it was.
bool finalize_found_run(LiveRenderPumpRun& run, std::uint64_t run_id, AppHandle& app) {
  // Held for the whole check and clean-up: a second caller waits here, then finds the run
  // finalized and returns true without discarding twice.
  std::lock_guard f(run.finalize_lock);
  if (run.finalized.load(std::memory_order_acquire)) return true;
  // Nothing has been changed yet, so the caller can try again later.
  if (!is_live_render_pump_run_drained(run)) return false;
  // From here a prune may remove the run from the registry while the clean-up below is still going
  // on; the caller's shared pointer keeps it alive.
  run.finalized.store(true, std::memory_order_release);
  discard_canvas_output_frames_of_run(app, run_id);
  if (run.transport.kind == LiveRenderPumpTransport::Kind::WindowsSharedBuffer) {
    std::lock_guard w(run.worker_lock);
    run.worker_running = false;
  }
  return true;
}

// Needs the registry lock held. An id already present keeps its place; with ids 1 to 8 remembered,
// adding 9 drops 1.
void remember_finalized(LiveRenderPumpRuntimeState& state, std::uint64_t run_id) {
  auto& history = state.finalized_history;
  if (std::find(history.begin(), history.end(), run_id) == history.end()) {
    history.push_back(run_id);
    while (history.size() > kLiveRenderPumpFinalizedHistory) history.pop_front();
  }
  prune_finalized_live_render_pump_runs(state);
}

}  // namespace

// The drain thread holds a reference to this state, so it has to be joined before the members go
// away.
LiveRenderPumpRuntimeState::~LiveRenderPumpRuntimeState() { shut_down_live_render_pump(*this); }

// Stopping comes first so that the threads have a reason to end before the join waits for them.
void shut_down_live_render_pump(LiveRenderPumpRuntimeState& state) {
  (void)stop_all_live_render_pump_runs(state);
  state.join_threads(kLiveRenderPumpDrainWait);
}

void LiveRenderPumpRuntimeState::adopt_thread(std::thread thread, ThreadMarks marks) {
  // Runs before the lock is taken because join_threads takes the same non-recursive mutex itself.
  join_threads(std::nullopt);
  std::lock_guard l(threads_lock_);
  threads_.push_back({std::move(thread), std::move(marks)});
}

std::vector<int> LiveRenderPumpRuntimeState::thread_ids() {
  std::lock_guard l(threads_lock_);
  std::vector<int> out;
  for (const auto& t : threads_) out.push_back(t.marks.system_id->load(std::memory_order_acquire));
  return out;
}

// Moves the chosen threads out under the lock and joins them after releasing it, so a slow thread
// does not block callers that list or count threads.
void LiveRenderPumpRuntimeState::join_threads(std::optional<std::chrono::steady_clock::duration> wait_for_running) {
  std::vector<OwnedThread> finished;
  {
    std::lock_guard l(threads_lock_);
    if (wait_for_running) {
      finished = std::move(threads_);
      threads_.clear();
    } else {
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->marks.done->load(std::memory_order_acquire)) {
          finished.push_back(std::move(*it));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // One deadline serves all threads: if the first uses up the wait, the next gets none. Without a
  // wait it is already past, which is harmless since only threads marked done were picked.
  const auto deadline = std::chrono::steady_clock::now() + wait_for_running.value_or(std::chrono::seconds(0));
  for (auto& t : finished) {
    while (!t.marks.done->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!t.marks.done->load(std::memory_order_acquire))
      log::error(kPumpLog, "a Live render pump thread outlived its shut-down wait; joining it regardless");
    // May block beyond the deadline. Destroying a thread that is still joinable would terminate
    // the process.
    if (t.thread.joinable()) t.thread.join();
  }
}

std::size_t LiveRenderPumpRuntimeState::thread_count() {
  std::lock_guard l(threads_lock_);
  return threads_.size();
}

// Answers whether the status changed. The first stop reason stays, except that Requested may still
// become Superseded.
bool mark_live_render_pump_run_stopped(const LiveRenderPumpStatusHandle& handle, LiveRenderPumpStopReason reason) {
  std::lock_guard l(handle.status->lock);
  auto& s = handle.status->status;
  if (s.phase != Phase::Stopped) {
    std::uint64_t expected = handle.run_id;
    // Clears the token only if it still holds this run's id. With handle 4 and token 5 a newer run
    // is current, so the token and this status stay as they are.
    if (!handle.token->compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return false;
    s.phase = Phase::Stopped;
    s.stop_reason = reason;
    return true;
  }
  if (reason == Reason::Superseded && s.stop_reason == Reason::Requested) {
    s.stop_reason = Reason::Superseded;
    return true;
  }
  return false;
}

void mark_active_live_render_pump_run_stopped(LiveRenderPumpRuntimeState& state, std::optional<std::uint64_t> match,
                                              LiveRenderPumpStopReason reason) {
  // Held across the comparison and the marking, so a registration cannot replace the active run
  // between them.
  std::lock_guard l(state.first_lock);
  if (state.active && (!match || state.active->run_id == *match)) (void)mark_live_render_pump_run_stopped(*state.active, reason);
}

std::optional<LiveRenderPumpStatus> snapshot_live_render_pump_status(LiveRenderPumpRuntimeState& state) {
  std::lock_guard l(state.first_lock);
  if (!state.active) return std::nullopt;
  // Taken after the first lock, in the order the header sets. Stopping a run here leaves it
  // active, so its final status can still be read.
  std::lock_guard s(state.active->status->lock);
  return state.active->status->status;
}

LiveRenderPumpStatus copy_live_render_pump_status(const LiveRenderPumpRun& run) {
  std::lock_guard l(run.handle.status->lock);
  return run.handle.status->status;
}

std::optional<LiveRenderPumpFrame> snapshot_last_live_render_pump_frame(LiveRenderPumpRun& run) {
  std::lock_guard l(run.published_lock);
  return run.published.last;
}

bool live_render_pump_run_is_live(const LiveRenderPumpRun& run) {
  std::lock_guard l(run.handle.status->lock);
  // Both tests are needed: registration moves the token to the new run before it marks the old one
  // stopped, so for a moment the old phase can still read Running.
  return run.handle.token->load(std::memory_order_acquire) == run.handle.run_id &&
         run.handle.status->status.phase == Phase::Running;
}

// Takes its locks one after another, never nested. A run that is still running is not drained,
// even if it has no worker yet.
bool is_live_render_pump_run_drained(LiveRenderPumpRun& run) {
  {
    std::lock_guard l(run.handle.status->lock);
    if (run.handle.status->status.phase != Phase::Stopped) return false;
  }
  auto record = drain_record_of(run);
  // No worker was started, so there is nothing to wait for.
  if (!record) return true;
  std::lock_guard l(record->lock);
  return record->drained;
}

void prune_finalized_live_render_pump_runs(LiveRenderPumpRuntimeState& state) {
  // Erasing drops only the registry's reference; a holder of the shared pointer can go on using
  // the run.
  std::erase_if(state.runs, [](const auto& entry) {
    return entry.second->finalized.load(std::memory_order_acquire) && is_live_render_pump_run_drained(*entry.second);
  });
}

// The flag is set under the lock so that a waiter cannot miss it between its check and its sleep.
// Raising it again changes nothing.
void raise_stop_signal(LiveRenderPumpStopSignal& signal) {
  {
    std::lock_guard l(signal.lock);
    signal.raised = true;
  }
  signal.changed.notify_all();
}

void offer_live_render_pump_outcome(LiveRenderPumpStartupSlot& slot, LiveRenderPumpStartupSlot::State state,
                                    std::string error) {
  {
    std::lock_guard l(slot.lock);
    // The first report wins: Failed after Started is dropped along with its error text.
    if (slot.state != LiveRenderPumpStartupSlot::State::Pending) return;
    slot.state = state;
    slot.error = std::move(error);
  }
  slot.changed.notify_all();
}

void mark_live_render_pump_drained(LiveRenderPumpDrainRecord& record) {
  {
    std::lock_guard l(record.lock);
    record.drained = true;
  }
  record.changed.notify_all();
}

bool wait_for_live_render_pump_drain(LiveRenderPumpDrainRecord& record, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(record.lock);
  // The predicate covers a record drained before the call and spurious wake-ups; past the deadline
  // it still reports the flag's current value.
  return record.changed.wait_until(l, deadline, [&] { return record.drained; });
}

// Stops the active run, or does nothing and returns an empty result when there is none or its id
// differs from the match.
LiveRenderPumpStopped stop_live_render_pump_run(LiveRenderPumpRuntimeState& state, std::optional<std::uint64_t> match) {
  std::lock_guard registry(state.registry_lock);
  std::uint64_t active_id = 0;
  {
    // Released before the marking below, which takes this lock again. The registry lock keeps a
    // registration from changing the active run in between.
    std::lock_guard l(state.first_lock);
    if (!state.active) return {};
    active_id = state.active->run_id;
  }
  if (match && *match != active_id) return {};
  LiveRenderPumpStopped out;
  if (auto it = state.runs.find(active_id); it != state.runs.end()) out.run = it->second;
  mark_active_live_render_pump_run_stopped(state, active_id, Reason::Requested);
  if (state.active_slot && state.active_slot->run->handle.run_id == active_id) state.active_slot.reset();
  // Covers older runs still in the registry too, so the caller can wait for every remaining worker
  // and not only for the active one's.
  for (auto& [id, run] : state.runs) {
    raise_stop_signal(run->stop);
    if (auto record = drain_record_of(*run)) out.drains.push_back(std::move(record));
  }
  return out;
}

LiveRenderPumpStoppedAll stop_all_live_render_pump_runs(LiveRenderPumpRuntimeState& state) {
  std::lock_guard registry(state.registry_lock);
  mark_active_live_render_pump_run_stopped(state, std::nullopt, Reason::Superseded);
  state.active_slot.reset();
  LiveRenderPumpStoppedAll out;
  // The active run was marked above, so marking it again has no effect; for a run stopped on
  // request this turns the reason into Superseded.
  for (auto& [id, run] : state.runs) {
    (void)mark_live_render_pump_run_stopped(run->handle, Reason::Superseded);
    raise_stop_signal(run->stop);
    out.ids.push_back(id);
    if (auto record = drain_record_of(*run)) out.drains.push_back(std::move(record));
  }
  return out;
}

bool finalize_live_render_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t run_id, AppHandle& app) {
  std::shared_ptr<LiveRenderPumpRun> run;
  {
    std::lock_guard registry(state.registry_lock);
    const auto& history = state.finalized_history;
    // An id in the history counts as finalized even when its run is gone, so a repeated call
    // answers true. An id in neither place answers false.
    if (std::find(history.begin(), history.end(), run_id) == history.end()) {
      auto it = state.runs.find(run_id);
      if (it == state.runs.end()) return false;
      run = it->second;
    }
  }
  // Called with the registry lock released, as the lock order demands; the shared pointer copied
  // above keeps the run valid meanwhile.
  if (run && !finalize_found_run(*run, run_id, app)) return false;
  std::lock_guard registry(state.registry_lock);
  remember_finalized(state, run_id);
  return true;
}

LiveRenderPumpRegistration register_live_render_pump_run(LiveRenderPumpRuntimeState& state,
                                                         std::shared_ptr<PreparedLiveRenderPumpRun> prepared,
                                                         LiveRenderPumpTransport transport) {
  std::lock_guard registry(state.registry_lock);
  // Done first, so runs already finalized are not reported as superseded.
  prune_finalized_live_render_pump_runs(state);
  std::lock_guard first(state.first_lock);
  LiveRenderPumpRegistration out;
  out.run_id = state.next_run_id;
  state.next_run_id = next_generation(state.next_run_id);

  auto run = std::make_shared<LiveRenderPumpRun>();
  // Read before the transport is moved into the run.
  const bool native = transport.kind == LiveRenderPumpTransport::Kind::NativePresent;
  run->transport = std::move(transport);
  run->handle = {state.token, std::make_shared<LiveRenderPumpStatusCell>(), out.run_id};
  run->handle.status->status.run_id = out.run_id;
  run->handle.status->status.presentation_contract = native
                                                         ? LiveRenderPumpPresentationContract::NativeProducerUiObserver
                                                         : LiveRenderPumpPresentationContract::AcknowledgedFrameSlots;
  // A separate copy: the run's list and the prepared one can then differ without affecting each
  // other.
  run->items = std::make_shared<const std::vector<document::StackItem>>(prepared->items);
  // From here the previous run no longer counts as live.
  state.token->store(out.run_id, std::memory_order_release);

  if (state.active) {
    // Edited directly because the usual marking would fail: the token already holds the new id, so
    // its exchange for the old one would be refused.
    std::lock_guard s(state.active->status->lock);
    auto& previous = state.active->status->status;
    if (previous.phase != Phase::Stopped) {
      previous.phase = Phase::Stopped;
      previous.stop_reason = Reason::Superseded;
    }
  }
  state.active = run->handle;

  // Runs before the new run is inserted, so its own signal stays down. With runs 1 and 2
  // registered, run 3 reports both as superseded, in no set order.
  for (auto& [id, older] : state.runs) {
    raise_stop_signal(older->stop);
    out.superseded.push_back(id);
    if (auto record = drain_record_of(*older)) out.drains.push_back(std::move(record));
  }
  // Must be set before the slot is filled, since stopping reads the run through the active slot.
  prepared->run = run;
  state.runs[out.run_id] = run;
  state.active_slot = std::move(prepared);
  return out;
}

namespace {

// The drain thread's body: waits (bounded) for every worker, then finalizes each run.
void run_live_render_pump_drain_thread(LiveRenderPumpRuntimeState& state, AppHandle& app,
                                       const LiveRenderPumpStoppedAll& job) {
  // One deadline for all runs; once it has passed, each further wait only checks the flag.
  const auto deadline = std::chrono::steady_clock::now() + kLiveRenderPumpDrainWait;
  for (const auto& record : job.drains)
    if (!wait_for_live_render_pump_drain(*record, deadline))
      log::warn(kPumpLog, "a Live render pump run did not drain within the clean-up wait");
  // Tries each id even after a timed-out wait. A run still undrained is refused and stays
  // registered.
  for (std::uint64_t id : job.ids)
    if (!finalize_live_render_pump_run(state, id, app))
      log::error(kPumpLog, "process cleanup retained an undrained Live presentation", {{"run_id", id}});
}

}  // namespace

void drain_live_render_pump_in_background(LiveRenderPumpRuntimeState& state, AppHandle& app) {
  // The runs are stopped on the calling thread, before any thread starts; only the waiting and
  // finalizing move to the background.
  auto job = std::make_shared<LiveRenderPumpStoppedAll>(stop_all_live_render_pump_runs(state));
  if (job->ids.empty()) return;
  LiveRenderPumpRuntimeState::ThreadMarks marks;
  try {
    // The marks are copied, but the copies share their flags, so the owner sees what the thread
    // stores. The state and the app are held by reference and must outlive it.
    std::thread t([&state, &app, job, marks] {
      marks.system_id->store(static_cast<int>(gettid()), std::memory_order_release);
      pthread_setname_np(pthread_self(), "qv-live-drain");
      run_live_render_pump_drain_thread(state, app, *job);
      // Comes last, because join_threads takes this flag to mean that the thread can be joined
      // without a long wait.
      marks.done->store(true, std::memory_order_release);
    });
    state.adopt_thread(std::move(t), marks);
  } catch (const std::system_error& e) {
    log::warn(kPumpLog, "could not start the Live render pump drain thread", {{"error", e.what()}});
  }
}

}  // namespace qv
