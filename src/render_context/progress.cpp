/*
 * Turns fractions reported by a running effect into throttled progress events for the page. A
 * reporter maps 0 to 1 onto a slice of the whole bar and a slice of the current effect; the
 * functions that narrow it or enter a container return changed copies. The reporter in use is kept
 * per thread, and the two scope classes swap it and restore it, so they must end in reverse order.
 */
#include "render_context/progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/app_handle.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"

namespace qv {

namespace {

constexpr auto kThrottle = std::chrono::milliseconds(33);

thread_local RenderProgressReporter* t_effect_progress = nullptr;

// The payload's keys in the order the page's listener documents them.
void emit(AppHandle& app, std::uint64_t generation, float value, const RenderProgressReporter* details,
          float effect_value) {
  std::string text;
  json::Writer w(text);
  const auto optional_u32 = [&](const std::optional<std::uint32_t>& v) { v ? w.u64(*v) : w.null(); };
  w.begin_object();
  w.key("generation");
  w.u64(generation);
  w.key("value");
  w.f32(value);
  w.key("effectIndex");
  details ? optional_u32(details->effect_index) : w.null();
  w.key("effectTotal");
  details ? optional_u32(details->effect_total) : w.null();
  w.key("effectValue");
  // Places the fraction inside the effect's own slice: 0.5 in a slice from 0.2 to 0.6 is sent as
  // 0.4.
  details ? w.f32(details->effect_start + effect_value * (details->effect_end - details->effect_start)) : w.null();
  w.key("effectName");
  details && details->effect_name ? w.string(*details->effect_name) : w.null();
  w.key("ancestors");
  w.begin_array();
  if (details)
    for (const auto& a : details->ancestors) {
      w.element();
      json::Codec<ProgressAncestor>::write(w, a);
    }
  w.end_array();
  w.end_object();
  (void)app.emit("quorvane:render-progress", std::move(text));
}

}  // namespace

RenderProgressReporter new_render_progress_reporter(AppHandle& app, std::uint64_t generation) {
  RenderProgressReporter r;
  r.app = &app;
  r.generation = generation;
  // Set back by one interval, so the first report already passes the time test.
  r.last_emit = RenderProgressReporter::Clock::now() - kThrottle;
  return r;
}

// The new range is relative to the old one: 0.5 to 1 of a slice from 0.2 to 0.6 becomes 0.4 to
// 0.6.
RenderProgressReporter narrow_progress_range(const RenderProgressReporter& r, float from, float to) {
  // NaN would pass through clamp, so it is replaced first; a `to` below `from` yields an empty
  // range.
  from = std::clamp(std::isnan(from) ? 0.0f : from, 0.0f, 1.0f);
  to = std::clamp(std::isnan(to) ? from : to, from, 1.0f);
  RenderProgressReporter out = r;
  out.start = r.start + from * (r.end - r.start);
  out.end = r.start + to * (r.end - r.start);
  out.effect_start = r.effect_start + from * (r.effect_end - r.effect_start);
  out.effect_end = r.effect_start + to * (r.effect_end - r.effect_start);
  return out;
}

RenderProgressReporter progress_for_effect(const RenderProgressReporter& r, std::size_t i, std::size_t n,
                                           std::optional<std::string> name) {
  // Item 1 of 4 covers 0.25 to 0.5 of the parent's slice and is shown as number 2.
  RenderProgressReporter out = narrow_progress_range(r, float(i) / float(n), float(i + 1) / float(n));
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  out.effect_index = std::uint32_t(std::min(i + 1, kMax));
  out.effect_total = std::uint32_t(std::min(n, kMax));
  out.effect_name = std::move(name);
  // Reset after narrowing, because the effect's own value starts afresh at 0.
  out.effect_start = 0;
  out.effect_end = 1;
  return out;
}

RenderProgressReporter enter_progress_scope(const RenderProgressReporter& r, std::string container_id) {
  RenderProgressReporter out = r;
  // The container's position must be saved before the resets below clear it; without one it counts
  // as 1 of 1.
  out.ancestors.push_back({std::move(container_id), r.effect_index.value_or(1), r.effect_total.value_or(1)});
  out.effect_name.reset();
  out.effect_index.reset();
  out.effect_total.reset();
  return out;
}

void report_effect_progress(RenderProgressReporter& r, float fraction) {
  float f = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
  float v = r.start + f * (r.end - r.start);
  auto now = RenderProgressReporter::Clock::now();
  bool time_passed = now >= r.last_emit && now - r.last_emit >= kThrottle;
  // A report goes out if it is the first, moves the bar by 0.05 or more, sits at either end, or
  // comes at least 33 ms after the last. Dropped reports leave last_value alone, so small steps
  // add up.
  if (!(r.last_value < 0 || std::fabs(v - r.last_value) >= 0.05f || f <= 0 || f >= 1 || time_passed)) return;
  if (r.app) emit(*r.app, r.generation, std::clamp(v, 0.0f, 1.0f), &r, f);
  r.last_emit = now;
  r.last_value = v;
}

ScopedEffectProgress::ScopedEffectProgress(RenderProgressReporter* reporter) : previous_(t_effect_progress) {
  t_effect_progress = reporter;
}

ScopedEffectProgress::~ScopedEffectProgress() { t_effect_progress = previous_; }

// Without a current reporter the range does nothing, and its destructor likewise.
ProgressRange::ProgressRange(float from, float to) : previous_(t_effect_progress) {
  if (!previous_) return;
  narrowed_ = narrow_progress_range(*previous_, from, to);
  t_effect_progress = &*narrowed_;
}

ProgressRange::~ProgressRange() {
  if (!previous_) return;
  // The parent keeps the throttle state, so a range that ends does not emit twice.
  previous_->last_emit = narrowed_->last_emit;
  previous_->last_value = narrowed_->last_value;
  t_effect_progress = previous_;
}

void report_current_effect_progress(float fraction) {
  if (t_effect_progress) report_effect_progress(*t_effect_progress, fraction);
}

// Bypasses the throttle, so the final 1 is sent however recent the last event was.
void emit_render_progress_done(AppHandle& app, std::uint64_t generation) { emit(app, generation, 1.0f, nullptr, 0); }

}  // namespace qv
