/*
 * Runs the temporal pixel sort on the GPU from the current frame and one history frame. Parameters
 * are read from JSON through the record description, then brought into the ranges the GPU pass
 * gets, and the result is wrapped as a CPU effect output. Without a usable history frame the input
 * pixels are returned unchanged and the GPU is not called.
 */
#include "effects/pixel_sort/temporal_pixel_sort.hpp"

#include <algorithm>

#include "effects/length_units.hpp"
#include "effects/temporal/temporal_effects.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is never read; its type alone selects this overload. The description is built on the
// first call and shared afterwards, so the returned reference stays valid.
const json::RecordDesc& record_desc(const TemporalPixelSortParameters*) {
  using R = TemporalPixelSortParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalPixelSortParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::interval>("interval").defaulted(),
       json::field<&R::intervalUnit>("intervalUnit").defaulted(), json::field<&R::direction>("direction").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::reverse>("reverse").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPixelSortParameters, json::JsonError> temporal_pixel_sort_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPixelSortParameters>(parameters);
}

gpu::TemporalPixelSortParams build_temporal_pixel_sort_gpu_params(const TemporalPixelSortParameters& p,
                                                                  std::uint32_t width, std::uint32_t height) {
  gpu::TemporalPixelSortParams b;
  b.width = width;
  b.height = height;
  b.vertical = p.direction == "vertical" ? 1 : 0;
  // Depends on b.vertical, so the direction has to be settled first.
  const std::uint32_t line = b.vertical ? height : width;
  const float px = std::max(temporal_length_px(p.interval, p.intervalUnit, width, height), 0.0f);
  // Caps the interval at the line it runs along: on a line of 100 pixels, 250 becomes 100. A line
  // shorter than 2 pixels gets 1 below.
  const float whole = std::min(whole_pixels_at_least(px, 2), float(line));
  b.interval = line < 2 ? 1 : std::uint32_t(whole);
  b.threshold = std::clamp(p.threshold, 0.0f, 1.0f);
  b.amount = std::clamp(p.amount, 0.0f, 1.0f);
  b.reverse = p.reverse ? 1 : 0;
  b.span = 1;
  return b;
}

Result<CpuEffectOutput> run_temporal_pixel_sort_effect(const CpuEffectCall& call,
                                                       const TemporalPixelSortParameters& parameters) {
  if (auto s = check_temporal_frame("Temporal Pixel Sort", call); !s.ok()) return Err{s.error()};
  // Only the first history entry is considered; if it is unusable, no later one is tried. The
  // min() keeps first() within bounds when the history is empty.
  const auto previous =
      usable_history_frames(call.history.first(std::min<std::size_t>(call.history.size(), 1)), call.width, call.height);
  // Also guards previous.front() below, which needs a non-empty list.
  if (previous.empty() || call.width == 0 || call.height == 0)
    return CpuEffectOutput{call.pixels, call.width, call.height};
  auto out = gpu::run_temporal_pixel_sort_gpu(build_temporal_pixel_sort_gpu_params(parameters, call.width, call.height),
                                              call.pixels, *previous.front()->pixels);
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
