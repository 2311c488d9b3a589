// Progress of one render, reported to the page as "quorvane:render-progress": each effect's
// share of the bar, the containers around it, throttled to about one event per 33 ms or 5 %.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/wire_records.hpp"

namespace qv {

class AppHandle;

using document::ProgressAncestor;

struct RenderProgressReporter {
  using Clock = std::chrono::steady_clock;

  AppHandle* app = nullptr;
  std::uint64_t generation = 0;
  std::vector<ProgressAncestor> ancestors;
  std::optional<std::string> effect_name;
  std::optional<std::uint32_t> effect_index, effect_total;
  Clock::time_point last_emit;
  float last_value = -1.0f;
  float start = 0.0f, end = 1.0f;
  // The same range as a part of the effect's own 0..1, for the effect's value.
  float effect_start = 0.0f, effect_end = 1.0f;
};

RenderProgressReporter new_render_progress_reporter(AppHandle& app, std::uint64_t generation);

// The reporter of the part [from, to] of this reporter's share of the bar.
RenderProgressReporter narrow_progress_range(const RenderProgressReporter& r, float from, float to);
// The reporter of the i-th (0-based) of n effects, with its display name.
RenderProgressReporter progress_for_effect(const RenderProgressReporter& r, std::size_t i, std::size_t n,
                                           std::optional<std::string> name);
// The reporter of a container's inner stack.
RenderProgressReporter enter_progress_scope(const RenderProgressReporter& r, std::string container_id);

void report_effect_progress(RenderProgressReporter& r, float fraction);

// The reporter of the effect the calling thread runs, installed by the dispatcher for the length
// of the effect's call (none: nothing is reported), so that long loops inside an effect report
// without it being passed down.
class ScopedEffectProgress {
 public:
  explicit ScopedEffectProgress(RenderProgressReporter* reporter);
  ~ScopedEffectProgress();
  ScopedEffectProgress(const ScopedEffectProgress&) = delete;
  ScopedEffectProgress& operator=(const ScopedEffectProgress&) = delete;

 private:
  RenderProgressReporter* previous_;
};

// For the guard's life the calling thread's reporter covers only [from, to] of its range; without
// a reporter it does nothing.
class ProgressRange {
 public:
  ProgressRange(float from, float to);
  ~ProgressRange();
  ProgressRange(const ProgressRange&) = delete;
  ProgressRange& operator=(const ProgressRange&) = delete;

 private:
  RenderProgressReporter* previous_;
  std::optional<RenderProgressReporter> narrowed_;
};

// Reports a fraction of the calling thread's current range, when it has a reporter.
void report_current_effect_progress(float fraction);
// The closing event of every render: value 1.0 and no effect details.
void emit_render_progress_done(AppHandle& app, std::uint64_t generation);

}  // namespace qv
