// The live session's performance counters: plain atomics that the input callbacks, the
// capture worker and the commands add to while diagnostics are on. A reset raises the
// generation and waits for the writers in progress, so an increment begun before a reset
// never lands after it; writers never wait.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/analysis_results.hpp"

namespace qv::audio {

enum class LivePerfCounter : std::size_t {
  TempoGridEnablements,
  MonitorPlaybackEnablements,
  TakeRecordingStarts,
  InputCallbacks,
  InputSamples,
  InputMonoSamples,
  InputCallbackTotalNanos,
  InputCallbackMaxNanos,
  RingPushedSamples,
  RingPushDrops,
  DrainIterations,
  DrainIterationsWithSamples,
  DrainedSamples,
  AnalysisInputSamples,
  AnalyzerProducedHops,
  FrameEmits,
  ThrottleSuppressions,
  DrainAnalysisTotalNanos,
  DrainAnalysisMaxNanos,
  EmitCallbackTotalNanos,
  EmitCallbackMaxNanos,
};
inline constexpr std::size_t kLivePerfCounterCount = 21;

class LiveAudioPerformanceCounters {
 public:
  // The generation a writer works under, or none while diagnostics are off.
  std::optional<std::uint64_t> generation() const;
  // One writer: registered only while diagnostics stay on under `generation`; every change it
  // makes checks that again, so a reset in between drops it.
  class Writer {
   public:
    Writer(LiveAudioPerformanceCounters& c, std::optional<std::uint64_t> generation);
    explicit Writer(LiveAudioPerformanceCounters& c) : Writer(c, c.generation()) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool counting() const { return registered_; }
    // The three maximum counters keep the largest value offered; the others add it.
    void add(LivePerfCounter counter, std::uint64_t amount);

   private:
    bool current() const;
    LiveAudioPerformanceCounters& c_;
    std::uint64_t generation_ = 0;
    bool registered_ = false;
  };
  void add(LivePerfCounter counter, std::uint64_t amount) { Writer(*this).add(counter, amount); }

  // Diagnostics off, a new generation, and no writer of the old one left: only then may the
  // counters be zeroed or read as a whole.
  void quiesce();
  void zero();
  void enable() { enabled_.store(true); }
  bool enabled() const { return enabled_.load(); }
  std::uint64_t value(LivePerfCounter counter) const;

 private:
  std::atomic<bool> enabled_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> active_writers_{0};
  std::array<std::atomic<std::uint64_t>, kLivePerfCounterCount> counters_{};
};

// Nanoseconds since `since`, saturating.
std::uint64_t nanos_since(std::chrono::steady_clock::time_point since);

// The counters as the snapshot reports them: the time counters in microseconds.
void fill_performance_counters(const LiveAudioPerformanceCounters& c, LiveAudioPerformanceSnapshot& s);

}  // namespace qv::audio
