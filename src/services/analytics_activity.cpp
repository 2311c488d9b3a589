/*
 * Runs the worker thread that turns live output into activity events and asks for uploads. Each
 * wake reads eligibility under the runtime lock, lets the tick function decide from plain values,
 * then records through a call that takes the lock again and rechecks. Two counters end an outdated
 * worker: the collection epoch, compared at each tick, and the run number, which a new start
 * raises to wake the previous thread and join it.
 */
#include "services/analytics_activity.hpp"

#include "services/analytics_upload.hpp"
#include "services/product_analytics.hpp"
#include "state/service_state.hpp"

namespace qv::services {

namespace {

using ActivityClock = std::chrono::steady_clock;

// The upper bucket ends at 30 seconds; a longer gap records nothing rather than being cut down to
// fit.
constexpr auto kLongestActivityGap = std::chrono::seconds(30);
constexpr auto kUploadRequestEvery = std::chrono::seconds(60);

// The generation this tick is eligible under, if any; nothing more once collection was cleared.
struct TickState {
  bool ended = false;
  std::optional<std::uint64_t> eligible;
};

TickState read_tick_state(const ProductAnalyticsState& state, std::uint64_t epoch, bool live_output) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return {};  // poisoned: not eligible
  const auto& r = **runtime;
  if (!r.activity_task || r.collection_epoch != epoch) return {true, std::nullopt};
  const std::uint64_t g = r.applied_generation;
  if (r.active && g != 0 && g == state.configuration_generation->load(std::memory_order_acquire) &&
      r.activity_eligible && live_output)
    return {false, g};
  return {};
}

void run_analytics_activity_task(ProductAnalyticsState view, AnalyticsActivityTask* task, std::uint64_t run,
                                 std::uint64_t epoch, LiveOutputProbe live_output) {
  // At least 1 ms, since a zero interval would keep the catch-up loop below from ending.
  const auto interval = std::max(view.activity_interval, std::chrono::milliseconds(1));
  const auto start = ActivityClock::now();
  AnalyticsActivityTicks ticks{start, start, std::nullopt};
  // The first tick falls due at once; with no earlier eligible tick it records nothing and only
  // sets the baseline.
  for (auto next = start;;) {
    {
      std::unique_lock l(task->lock);
      if (task->woken.wait_until(l, next, [&] { return task->run != run; })) return;
    }
    const auto now = ActivityClock::now();
    const TickState tick = read_tick_state(view, epoch, live_output());
    if (tick.ended) return;
    const AnalyticsActivityStep step = analytics_activity_tick(ticks, now, tick.eligible);
    // A bucket is set only for an eligible tick, so the generation has a value here.
    if (step.bucket) (void)record_live_workflow_activity(view, *step.bucket, *tick.eligible);
    if (step.request_upload) request_analytics_upload(view);
    // Ticks missed while this one ran are skipped, not made up.
    for (next += interval; next <= ActivityClock::now();) next += interval;
  }
}

}  // namespace

AnalyticsActivityStep analytics_activity_tick(AnalyticsActivityTicks& ticks, ActivityClock::time_point now,
                                              std::optional<std::uint64_t> eligible) {
  const auto elapsed = std::max(ActivityClock::duration::zero(), now - ticks.previous_tick);
  ticks.previous_tick = now;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  AnalyticsActivityStep step;
  // Both ends of the stretch must be eligible under one generation. A gap of 15.9 seconds counts
  // as 15 and gets the lower bucket, 16 seconds gets the upper one, and 30.5 seconds is over the
  // limit.
  if (eligible && seconds >= 1 && ticks.eligible_under == eligible && elapsed <= kLongestActivityGap)
    step.bucket = seconds > 15 ? document::ActivityDurationBucket::Seconds16To30
                               : document::ActivityDurationBucket::Seconds1To15;
  ticks.eligible_under = eligible;
  if (now - ticks.last_upload_request >= kUploadRequestEvery) {
    step.request_upload = true;
    ticks.last_upload_request = now;
  }
  return step;
}

Status<> record_live_workflow_activity(ProductAnalyticsState& state, document::ActivityDurationBucket bucket,
                                       std::uint64_t generation) {
  auto runtime = state.runtime->lock();
  if (!runtime.ok()) return Err{std::string("PRODUCT_ANALYTICS_UNAVAILABLE")};
  auto& r = **runtime;
  const std::uint64_t current = state.configuration_generation->load(std::memory_order_acquire);
  // The lock was released after the tick read its state, so a configuration change in between must
  // be caught here.
  if (!r.active || r.applied_generation == 0 || r.applied_generation != current || r.applied_generation != generation ||
      !r.activity_eligible)
    return Err{std::string("PRODUCT_ANALYTICS_STALE_CONFIGURATION")};
  return enqueue_analytics_event(
      r, document::WorkflowActivity{document::ActivityMode::Live, bucket, document::ActivityKind::LiveOutput});
}

void start_analytics_activity_task(ProductAnalyticsState& state, LiveOutputProbe live_output) {
  AnalyticsActivityTask& task = *state.activity_task;
  std::lock_guard starting(task.start_lock);
  std::uint64_t epoch = 0;
  {
    auto runtime = state.runtime->lock();
    if (!runtime.ok()) return;
    auto& r = **runtime;
    const std::uint64_t current = state.configuration_generation->load(std::memory_order_acquire);
    if (!r.active || r.applied_generation == 0 || r.applied_generation != current || r.activity_task) return;
    r.activity_task = true;
    epoch = r.collection_epoch;
  }
  std::uint64_t run = 0;
  {
    std::lock_guard l(task.lock);
    // Raised under the lock the worker waits with, so the wake-up cannot fall between its check
    // and its sleep.
    run = ++task.run;
  }
  task.woken.notify_all();
  // Joined with neither the runtime lock nor the task lock held, since the old worker may need
  // both to finish its tick. A thread that ended by itself is still joinable, and assigning over
  // it would terminate the program.
  if (task.thread.joinable()) task.thread.join();
  // The thread's copy leaves the task handle out, so that it never holds what joins it.
  ProductAnalyticsState view = state;
  view.activity_task.reset();
  task.thread = std::thread(run_analytics_activity_task, std::move(view), &task, run, epoch, std::move(live_output));
}

}  // namespace qv::services
