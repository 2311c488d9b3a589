// The grid of cadence slots a Live run produces frames on: slot n is due n / F seconds after
// the origin, rounded to the nanosecond; a late frame takes the latest due slot and reports
// the ones it jumped over. Also the timeline position that belongs to a slot.
#pragma once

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

}  // namespace qv
