/*
 * Keeps one current pulse thread on a fixed schedule and passes its pulses through the main thread
 * to the editor window. Starting, changing and stopping the clock all work on the shared slot
 * under its lock: they retire the running task by moving the epoch on and aborting it, then join
 * its thread once the lock is released. The published epoch ties slot, thread and posted
 * deliveries together, since work that finds it different from its own gives up. Callers must keep
 * the generation they got from the start, because a change or stop with another one is refused.
 */
#include "output/live_clock.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "host/app_handle.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "state/live_state.hpp"
#include "utils/try.hpp"

namespace qv {

// One run of pulses: its thread, and the one pulse that may wait for the main thread.
struct LivePulseTask {
  std::mutex mutex;
  std::condition_variable woken;
  bool aborted = false;
  std::optional<std::string> waiting;  // the newest pulse not yet handed to the page
  bool posted = false;                 // a main-thread delivery is on its way
  bool failing = false;                // a delivery failed and was logged
  std::thread thread;

  void abort() {
    {
      // Set under the mutex, so the pulse thread cannot miss it between testing the flag and going
      // to sleep.
      std::lock_guard lock(mutex);
      aborted = true;
    }
    woken.notify_all();
  }
};

namespace {

constexpr std::string_view kClockTarget = "quorvane::realtime_output";
constexpr std::string_view kPulseEvent = "quorvane:live-performance-clock-pulse";

std::string pulse_json(std::uint64_t generation, std::uint64_t sequence, double fps) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("generation");
  w.u64(generation);
  w.key("sequence");
  w.u64(sequence);
  w.key("targetFps");
  w.f64(fps);
  w.end_object();
  return out;
}

// Hands a pulse to the editor window; a pulse still waiting for the main thread is replaced.
void deliver(AppHandle& app, const std::shared_ptr<LivePulseTask>& task,
             const std::shared_ptr<std::atomic<std::uint64_t>>& published, std::uint64_t epoch, std::string pulse) {
  {
    std::lock_guard lock(task->mutex);
    task->waiting = std::move(pulse);
    // The delivery already posted reads `waiting` only when it runs, so it will carry this newer
    // pulse.
    if (task->posted) return;
    task->posted = true;
  }
  app.post_to_main([&app, task, published, epoch] {
    std::optional<std::string> payload;
    {
      std::lock_guard lock(task->mutex);
      // Pulse and flag change in one locked step: a pulse stored after this finds `posted` false
      // and posts its own delivery, so none is left behind.
      payload = std::exchange(task->waiting, std::nullopt);
      task->posted = false;
    }
    // A pulse of a clock stopped meanwhile is dropped.
    if (!payload || published->load(std::memory_order_acquire) != epoch) return;
    // Sent with the mutex released, so the pulse thread can store its next pulse meanwhile.
    auto sent = app.emit(kPulseEvent, std::move(*payload), "main");
    std::lock_guard lock(task->mutex);
    if (sent.ok()) {
      task->failing = false;
    } else if (!task->failing) {
      // One log line per streak of failures; a successful send rearms it.
      task->failing = true;
      log::debug(kClockTarget, "Live clock pulse delivery is temporarily unavailable", {{"error", sent.error()}});
    }
  });
}

void run_live_clock_pulses(AppHandle& app, std::shared_ptr<LivePulseTask> task,
                           std::shared_ptr<std::atomic<std::uint64_t>> published, std::uint64_t epoch,
                           std::chrono::nanoseconds period, std::uint64_t generation, double fps) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::uint64_t tick = 1, sequence = 0;
  while (true) {
    // Counted from the start and not from the last pulse, so late wake-ups do not add up.
    const auto due = start + tick * period;
    {
      std::unique_lock lock(task->mutex);
      // True only on abort, which ends the wait at once; false means the tick is due.
      if (task->woken.wait_until(lock, due, [&] { return task->aborted; })) return;
    }
    if (published->load(std::memory_order_acquire) != epoch) return;
    sequence = next_generation(sequence);
    deliver(app, task, published, epoch, pulse_json(generation, sequence, fps));
    // The next tick of the schedule after now: ticks missed while behind are skipped.
    auto behind = (clock::now() - start) / period;
    // At 60 fps, if tick 1 is done at 55 ms, three periods have passed and the next tick is 4, due
    // near 66.7 ms. The floor of tick + 1 keeps a tick from being sent twice.
    tick = std::max<std::uint64_t>(tick + 1, static_cast<std::uint64_t>(behind) + 1);
  }
}

// Under the slot lock: a new epoch, so the running task stops at its next tick.
std::shared_ptr<LivePulseTask> retire_pulse_task(LivePerformanceClockState& state, LiveClockSlot& slot) {
  // Has to precede spawn_pulse_task, which gives the slot's current epoch to the new thread.
  slot.pulse_epoch = next_generation(slot.pulse_epoch);
  state.published_pulse_epoch->store(slot.pulse_epoch, std::memory_order_release);
  auto old = std::exchange(slot.pulse_task, nullptr);
  if (old) old->abort();
  return old;
}

// Joined outside the slot lock; a task never takes it, so the join cannot wait on us.
void join(const std::shared_ptr<LivePulseTask>& task) {
  // Destroying a joinable std::thread ends the process, so a retired task must pass through here.
  // A thread cannot join itself, hence the detach.
  if (task && task->thread.joinable()) {
    if (task->thread.get_id() == std::this_thread::get_id())
      task->thread.detach();
    else
      task->thread.join();
  }
}

void spawn_pulse_task(AppHandle& app, LivePerformanceClockState& state, LiveClockSlot& slot,
                      std::chrono::nanoseconds period, double fps) {
  auto task = std::make_shared<LivePulseTask>();
  // The epoch counter is passed as a shared pointer, so a delivery still queued on the main thread
  // can read it after the clock state is gone.
  task->thread = std::thread(run_live_clock_pulses, std::ref(app), task, state.published_pulse_epoch, slot.pulse_epoch,
                             period, slot.generation, fps);
  slot.pulse_task = std::move(task);
}

}  // namespace

Result<std::chrono::nanoseconds> validate_live_clock_fps(double fps) {
  if (!std::isfinite(fps) || fps < 1 || fps > kLiveClockMaxFps)
    return Err{"Live clock FPS must be finite and between 1 and 120"};
  // 60 fps gives 16,666,667 ns.
  return std::chrono::nanoseconds(std::llround(1e9 / fps));
}

Result<std::uint64_t> start_live_performance_clock(AppHandle& app, LivePerformanceClockState& state, double fps) {
  QV_TRY(period, validate_live_clock_fps(fps));
  std::shared_ptr<LivePulseTask> old;
  std::uint64_t generation = 0;
  {
    QV_TRY(slot, state.slot.lock());
    LiveClockSlot& s = **slot;
    old = retire_pulse_task(state, s);
    s.generation = next_generation(s.generation);
    s.target_fps = fps;
    if (!s.pulse_activity) s.pulse_activity = begin_app_nap_activity("quorvane Live");
    spawn_pulse_task(app, state, s, *period, fps);
    generation = s.generation;
  }
  join(old);
  return generation;
}

Result<bool> update_live_performance_clock(AppHandle& app, LivePerformanceClockState& state,
                                           std::uint64_t generation, double fps) {
  QV_TRY(period, validate_live_clock_fps(fps));
  std::shared_ptr<LivePulseTask> old;
  {
    QV_TRY(slot, state.slot.lock());
    LiveClockSlot& s = **slot;
    if (generation != s.generation || !s.target_fps) return false;
    // An unchanged rate leaves the running schedule undisturbed.
    if (*s.target_fps == fps) return true;
    old = retire_pulse_task(state, s);
    s.target_fps = fps;
    // The new task counts its pulses from the beginning again, under the same generation.
    spawn_pulse_task(app, state, s, *period, fps);
  }
  join(old);
  return true;
}

Result<bool> stop_live_performance_clock(LivePerformanceClockState& state, std::uint64_t generation) {
  std::shared_ptr<LivePulseTask> old;
  // Declared outside the locked block so that the guard is released on return, after the pulse
  // thread has been joined.
  std::optional<AppNapGuard> activity;
  {
    QV_TRY(slot, state.slot.lock());
    LiveClockSlot& s = **slot;
    if (generation != s.generation || !s.target_fps) return false;
    old = retire_pulse_task(state, s);
    s.target_fps.reset();
    activity = std::exchange(s.pulse_activity, std::nullopt);
  }
  join(old);
  return true;
}

void stop_live_performance_clock_task(LivePerformanceClockState& state) {
  std::shared_ptr<LivePulseTask> old;
  std::optional<AppNapGuard> activity;
  {
    auto slot = state.slot.lock();
    if (!slot.ok()) return;
    LiveClockSlot& s = **slot;
    old = retire_pulse_task(state, s);
    s.target_fps.reset();
    activity = std::exchange(s.pulse_activity, std::nullopt);
  }
  join(old);
}

LivePerformanceClockState::~LivePerformanceClockState() {
  if (slot.poisoned()) log::warn(kClockTarget, "LivePerformanceClockState poisoned during drop");
  auto s = slot.lock_ignoring_poison();
  s->pulse_epoch = next_generation(s->pulse_epoch);
  published_pulse_epoch->store(s->pulse_epoch, std::memory_order_release);
  if (auto task = std::exchange(s->pulse_task, nullptr)) {
    task->abort();
    // This join runs with the slot lock held, which works because the pulse thread never takes
    // that lock.
    join(task);
  }
}

}  // namespace qv
