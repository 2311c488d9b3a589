/*
 * Maps the parameters of a frame-difference effect onto the four-float groups of the two-frame
 * kernel. The record holds the values as read, and the limits are applied when the block is built.
 * The effect's entry hands run_temporal_pair_effect a callback that builds the block once it is
 * given a width and height.
 */
#include "effects/temporal/temporal_difference.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalDifferenceParameters*) {
  using R = TemporalDifferenceParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalDifferenceParameters",
                      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::gain>("gain").defaulted(),
                       json::field<&R::blend>("blend").defaulted(), json::field<&R::colorize>("colorize").defaulted(),
                       json::field<&R::invert>("invert").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalDifferenceParameters, json::JsonError> temporal_difference_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalDifferenceParameters>(parameters);
}

gpu::TemporalParams temporal_difference_gpu_params(const TemporalDifferenceParameters& p, std::uint32_t width,
                                                   std::uint32_t height) {
  gpu::TemporalParams b{gpu::TemporalParams::MODE_DIFFERENCE, width, height};
  // The order is fixed by the kernel's reader: threshold, gain, blend, invert. Gain has no upper
  // limit, as the motion it scales is clamped afterwards: with the defaults a difference of 0.2
  // gives (0.2 - 0.08) * 4 = 0.48.
  b.params_a = {std::clamp(p.threshold, 0.0f, 1.0f), std::max(p.gain, 0.0f), std::clamp(p.blend, 0.0f, 1.0f),
                p.invert ? 1.0f : 0.0f};
  // Flags travel as 0 or 1 in float slots and are read back by comparing with 0.5.
  b.params_b = {p.colorize ? 1.0f : 0.0f, 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_difference_effect(const CpuEffectCall& call,
                                                       const TemporalDifferenceParameters& parameters) {
  return run_temporal_pair_effect("Temporal Difference", call, [&](std::uint32_t w, std::uint32_t h) {
    return temporal_difference_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
