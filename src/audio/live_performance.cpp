/*
 * Lets threads add to shared counters without a lock, while another can shut them out and wait
 * until they are done. A thread takes the current generation, builds a `Writer` on it and adds
 * through that; a disabled set or a stale generation makes the additions do nothing. `quiesce`
 * ends a generation, after which `zero` can clear the values. Snapshots read the counters and
 * convert nanoseconds to microseconds.
 */
#include "audio/live_performance.hpp"

#include <limits>
#include <thread>

namespace qv::audio {
namespace {

// A new maximum counter must be listed here, or `add` will sum its values.
bool is_maximum(LivePerfCounter c) {
  return c == LivePerfCounter::InputCallbackMaxNanos || c == LivePerfCounter::DrainAnalysisMaxNanos ||
         c == LivePerfCounter::EmitCallbackMaxNanos;
}

}  // namespace

std::optional<std::uint64_t> LiveAudioPerformanceCounters::generation() const {
  if (!enabled_.load()) return std::nullopt;
  return generation_.load();
}

LiveAudioPerformanceCounters::Writer::Writer(LiveAudioPerformanceCounters& c, std::optional<std::uint64_t> generation)
    : c_(c), generation_(generation.value_or(0)) {
  if (!generation || !current()) return;
  c_.active_writers_.fetch_add(1);
  registered_ = true;
}

LiveAudioPerformanceCounters::Writer::~Writer() {
  if (registered_) c_.active_writers_.fetch_sub(1);
}

bool LiveAudioPerformanceCounters::Writer::current() const {
  return c_.enabled_.load() && c_.generation_.load() == generation_;
}

void LiveAudioPerformanceCounters::Writer::add(LivePerfCounter counter, std::uint64_t amount) {
  // Checked again because `quiesce` may have seen no writers just before this one registered; the
  // changed generation then stops it here.
  if (!registered_ || !current()) return;
  auto& slot = c_.counters_[static_cast<std::size_t>(counter)];
  if (is_maximum(counter)) {
    std::uint64_t seen = slot.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored something
    // at least as large.
    while (amount > seen && !slot.compare_exchange_weak(seen, amount, std::memory_order_relaxed)) {
    }
    return;
  }
  std::uint64_t seen = slot.load(std::memory_order_relaxed);
  for (;;) {
    // Sticks at the maximum instead of wrapping: with 5 left and 10 to add, the subtraction shows
    // the overflow before it happens.
    const std::uint64_t next = seen > std::numeric_limits<std::uint64_t>::max() - amount
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : seen + amount;
    if (slot.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return;
  }
}

// Must not be called by a thread that holds a registered `Writer`, as it would wait for itself
// forever. New additions are barred first, so the wait covers only writers already registered or
// just registering.
void LiveAudioPerformanceCounters::quiesce() {
  enabled_.store(false);
  generation_.fetch_add(1);
  while (active_writers_.load() != 0) std::this_thread::yield();
}

// Call after `quiesce`; a writer still in `add` could otherwise leave an amount from the old run.
void LiveAudioPerformanceCounters::zero() {
  for (auto& c : counters_) c.store(0, std::memory_order_relaxed);
}

std::uint64_t LiveAudioPerformanceCounters::value(LivePerfCounter counter) const {
  return counters_[static_cast<std::size_t>(counter)].load(std::memory_order_relaxed);
}

std::uint64_t nanos_since(std::chrono::steady_clock::time_point since) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
  // A start time in the future counts as 0; cast directly, it would become a huge number and stick
  // as the maximum.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Each value is read on its own, so related counters can differ slightly while writers are
// running.
void fill_performance_counters(const LiveAudioPerformanceCounters& c, LiveAudioPerformanceSnapshot& s) {
  using C = LivePerfCounter;
  auto micros = [&](C k) { return static_cast<double>(c.value(k)) / 1000.0; };
  s.tempo_grid_enablements = c.value(C::TempoGridEnablements);
  s.monitor_playback_enablements = c.value(C::MonitorPlaybackEnablements);
  s.take_recording_starts = c.value(C::TakeRecordingStarts);
  s.input_callbacks = c.value(C::InputCallbacks);
  s.input_samples = c.value(C::InputSamples);
  s.input_mono_samples = c.value(C::InputMonoSamples);
  s.input_callback_total_micros = micros(C::InputCallbackTotalNanos);
  s.input_callback_max_micros = micros(C::InputCallbackMaxNanos);
  s.ring_pushed_samples = c.value(C::RingPushedSamples);
  s.ring_push_drops = c.value(C::RingPushDrops);
  s.drain_iterations = c.value(C::DrainIterations);
  s.drain_iterations_with_samples = c.value(C::DrainIterationsWithSamples);
  s.drained_samples = c.value(C::DrainedSamples);
  s.analysis_input_samples = c.value(C::AnalysisInputSamples);
  s.analyzer_produced_hops = c.value(C::AnalyzerProducedHops);
  s.frame_emits = c.value(C::FrameEmits);
  s.throttle_suppressions = c.value(C::ThrottleSuppressions);
  s.drain_analysis_total_micros = micros(C::DrainAnalysisTotalNanos);
  s.drain_analysis_max_micros = micros(C::DrainAnalysisMaxNanos);
  s.emit_callback_total_micros = micros(C::EmitCallbackTotalNanos);
  s.emit_callback_max_micros = micros(C::EmitCallbackMaxNanos);
}

}  // namespace qv::audio
