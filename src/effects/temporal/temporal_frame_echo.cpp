/*
 * Reads the echo's JSON record, packs it into a history kernel block and hands the work to the
 * shared history runner. The runner filters the earlier frames by size first, and the number left
 * limits the history count in the block. The delay therefore travels twice: once limited to the
 * frames at hand, once as requested.
 */
#include "effects/temporal/temporal_frame_echo.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalFrameEchoParameters*) {
  using R = TemporalFrameEchoParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalFrameEchoParameters",
                      {json::lenient<&R::delay>("delay").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::decay>("decay").defaulted(), json::field<&R::mode>("mode").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

// Numbers outside the useful range aren't refused at this stage: a blend of 3 is kept as 3, and
// the builder later lowers it to 1.
Result<TemporalFrameEchoParameters, json::JsonError> temporal_frame_echo_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFrameEchoParameters>(parameters);
}

gpu::TemporalHistoryParams build_frame_echo_gpu_params(const TemporalFrameEchoParameters& p, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t available) {
  // With a delay of 20 and 5 usable frames the count is 5, while the first slot below still
  // carries 20. A delay of 0 counts as 1 in both places.
  gpu::TemporalHistoryParams b{gpu::TemporalHistoryParams::MODE_FRAME_ECHO, width, height,
                               history_frame_count(p.delay, available)};
  // The delay itself, uncapped: the kernel clamps the frame it picks to the history it has.
  b.params_a = {float(std::max(p.delay, 1u)), std::clamp(p.blend, 0.0f, 1.0f), std::clamp(p.decay, 0.0f, 1.25f),
                p.mode == "lighten"      ? 1.0f
                : p.mode == "difference" ? 2.0f
                                         : 0.0f};
  // The mode is matched exactly, so "mix" and any unknown word both end as 0, and a misspelt mode
  // raises no error.
  return b;
}

Result<CpuEffectOutput> run_temporal_frame_echo_effect(const CpuEffectCall& call,
                                                       const TemporalFrameEchoParameters& parameters) {
  // The lambda holds `parameters` by reference, which is enough because the runner calls it before
  // returning. `available` is at least 1 here, since the runner returns a copy of the frame when
  // no earlier one fits.
  return run_temporal_history_effect("Temporal Frame Echo", call,
                                     [&](std::uint32_t w, std::uint32_t h, std::uint32_t available) {
                                       return build_frame_echo_gpu_params(parameters, w, h, available);
                                     });
}

}  // namespace qv::effects
