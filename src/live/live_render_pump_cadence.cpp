/*
 * Converts between cadence slots and elapsed time, places a slot on the project's timeline and
 * estimates how early a render must start. live_render_pump_slot_offset defines the grid, and
 * live_render_pump_due_slot checks its guess against it, so the two cannot disagree on a rounded
 * nanosecond. The divisions by fps rely on a rate that live_render_pump_rate_is_schedulable
 * accepts. LiveRenderPumpLead works apart from these, on the render times recorded in it.
 */
#include "live/live_render_pump_cadence.hpp"

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

// UINT64_MAX has no exact double, so range checks compare with 2^64, the first value too large to
// cast.
constexpr double kTwoTo64 = 18446744073709551616.0;
// Covers a render a little slower than any recent one and a wake-up before it that comes a
// scheduler tick or two late on a busy machine (at 2 ms the late tail broke the lateness budget).
constexpr std::chrono::nanoseconds kLeadMargin = std::chrono::milliseconds(4);

}  // namespace

// Above 1e9 fps, neighbouring slots would be less than a nanosecond apart and could share an
// offset.
bool live_render_pump_rate_is_schedulable(double fps) { return std::isfinite(fps) && fps > 0 && fps <= 1e9; }

Result<std::chrono::nanoseconds> live_render_pump_slot_offset(std::uint64_t slot, double fps) {
  const double seconds = static_cast<double>(slot) / fps;
  if (!std::isfinite(seconds) || seconds >= kTwoTo64) return Err{std::string(kCadenceOverflowError)};
  const double ns = std::nearbyint(seconds * 1e9);  // ties to even under the default rounding
  // Kept just under the int64 maximum of about 9.223e18, so the cast below stays in range.
  if (!(ns < 9.2e18)) return Err{std::string(kCadenceOverflowError)};
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

Result<std::uint64_t> live_render_pump_due_slot(std::chrono::nanoseconds elapsed, double fps) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
  // Rounding can leave the guess beside the true slot. At 60 fps slot 2 is due at 33333333 ns, yet
  // 60 * 0.033333333 floors to 1; the upward loop below corrects it to 2, and the downward one
  // handles a guess too high.
  const double guess_f = std::floor(fps * (static_cast<double>(elapsed.count()) / 1e9));
  std::uint64_t g = guess_f >= kTwoTo64 ? UINT64_MAX : static_cast<std::uint64_t>(guess_f);
  for (;;) {
    if (g == 0) break;
    auto o = live_render_pump_slot_offset(g, fps);
    if (!o.ok()) return Err{o.error()};
    if (*o <= elapsed) break;
    --g;
  }
  for (std::uint64_t next = g; next != UINT64_MAX; ++next) {
    auto o = live_render_pump_slot_offset(next + 1, fps);
    if (!o.ok()) return Err{o.error()};
    if (*o > elapsed) return next;
  }
  return UINT64_MAX;
}

Result<LiveRenderPumpTimelinePosition> live_render_pump_timeline_position(const document::RenderAnimationProject& project,
                                                                          std::uint64_t slot, double base_seconds,
                                                                          double fps) {
  const double d = project.duration, r = project.frame_rate;
  LiveRenderPumpTimelinePosition p;
  const double t = base_seconds + static_cast<double>(slot) / fps;
  if (!std::isfinite(t)) return Err{std::string("Live render pump timeline overflowed")};
  p.unwrapped_timeline_time_seconds = t;
  double wrapped = std::fmod(t, d);
  // fmod keeps the sign of its dividend: with a duration of 10, a time of -3 gives -3 and becomes
  // 7. A zero duration gives NaN, which the ordinal check below refuses.
  if (wrapped < 0) wrapped += std::fabs(d);
  p.timeline_time_seconds = wrapped;
  const double frames = std::ceil(d * r);
  p.total_frame_count = frames >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(std::max(frames, 1.0));
  // The small addition keeps a product such as 2.9999999999 from flooring to the frame before.
  const double unwrapped = std::floor(t * r + 1e-9);
  if (!std::isfinite(unwrapped) || unwrapped > kTwoTo64)
    return Err{std::string("Live render pump authored ordinal overflowed")};
  p.unwrapped_authored_ordinal = unwrapped <= 0 ? 0 : unwrapped >= kTwoTo64 ? UINT64_MAX : static_cast<std::uint64_t>(unwrapped);
  const double ordinal = std::floor(r * wrapped + 1e-9);
  if (!std::isfinite(ordinal) || ordinal < 0) return Err{std::string("Live render pump authored ordinal is invalid")};
  // That same addition can lift a time just short of the end to the frame count itself, so the
  // ordinal is held to the last frame.
  p.authored_ordinal = static_cast<std::uint32_t>(std::min(ordinal, static_cast<double>(p.total_frame_count - 1)));
  const std::uint32_t step = std::max<std::uint32_t>(project.frame_step, 1);
  // Integer division holds a frame for the whole step: ordinal 7 with step 3 gives 6, which is 0.2
  // s at 30 fps.
  p.authored_time_seconds = static_cast<double>(p.authored_ordinal / step * step) / r;
  p.timeline_duration_seconds = d;
  return p;
}

std::chrono::nanoseconds LiveRenderPumpLead::lead() const {
  if (seen_ == 0) return period_;
  std::chrono::nanoseconds slowest{0};
  for (std::size_t i = 0; i < std::min(seen_, kWindow); ++i) slowest = std::max(slowest, recent_[i]);
  // A slowest render of 8 ms gives 8 + 2 + 4 = 14 ms; at 60 fps one of 12 ms would give 19 ms and
  // is cut to the period.
  return std::min(period_, slowest + slowest / 4 + kLeadMargin);
}

void LiveRenderPumpLead::record(std::chrono::nanoseconds taken) {
  // Once the window is full, the new time overwrites the oldest one.
  recent_[seen_ % kWindow] = std::max(taken, std::chrono::nanoseconds(0));
  ++seen_;
}

}  // namespace qv
