// The grid of cadence slots a Live run produces frames on: slot n is due n / F seconds after
// the origin, rounded to the nanosecond; a late frame takes the latest due slot and reports
// the ones it jumped over. Also the timeline position that belongs to a slot.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "document/render_animation.hpp"
#include "utils/result.hpp"

namespace qv {

inline constexpr std::string_view kCadenceRateError =
    "frame rate must be finite, greater than zero, and schedulable at nanosecond resolution";
inline constexpr std::string_view kCadenceOverflowError = "frame cadence deadline overflowed";
inline constexpr std::string_view kCadenceExhaustedError = "frame cadence exhausted its slot range";

bool live_render_pump_rate_is_schedulable(double fps);
Result<std::chrono::nanoseconds> live_render_pump_slot_offset(std::uint64_t slot, double fps);
// The latest slot whose offset is not beyond `elapsed`.
Result<std::uint64_t> live_render_pump_due_slot(std::chrono::nanoseconds elapsed, double fps);

struct LiveRenderPumpTimelinePosition {
  double unwrapped_timeline_time_seconds = 0;
  double timeline_time_seconds = 0;
  double authored_time_seconds = 0;
  std::uint32_t authored_ordinal = 0;
  std::uint64_t unwrapped_authored_ordinal = 0;
  std::uint32_t total_frame_count = 0;
  double timeline_duration_seconds = 0;
};
Result<LiveRenderPumpTimelinePosition> live_render_pump_timeline_position(const document::RenderAnimationProject& project,
                                                                          std::uint64_t slot, double base_seconds,
                                                                          double fps);

// How long before its deadline a slot's render begins: the slowest of the recent renders plus a
// margin, at most a period (so a stack slower than that renders as soon as the frame before it
// is handed over). A render counts from when it was meant to begin, so a late wake-up on a busy
// machine widens the lead too. Until a render has been seen the lead is a whole period.
class LiveRenderPumpLead {
 public:
  explicit LiveRenderPumpLead(std::chrono::nanoseconds period) : period_(period) {}
  std::chrono::nanoseconds lead() const;
  void record(std::chrono::nanoseconds taken);

 private:
  // About a second at 60 fps: a stack that is slow now and then keeps its lead between times.
  static constexpr std::size_t kWindow = 60;
  std::chrono::nanoseconds period_;
  std::array<std::chrono::nanoseconds, kWindow> recent_{};
  std::size_t seen_ = 0;
};

}  // namespace qv
