/*
 * Blends each colour channel towards an earlier frame by its own amount, after an optional shift.
 * The JSON record is read without limits, and the block builder clamps the lags and converts the
 * shifts once the frame size is known. The pair runner gets that builder as a callback.
 */
#include "effects/temporal/temporal_rgb_delay.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalRgbDelayParameters*) {
  using R = TemporalRgbDelayParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalRgbDelayParameters",
      {json::field<&R::redLag>("redLag").defaulted(), json::field<&R::greenLag>("greenLag").defaulted(),
       json::field<&R::blueLag>("blueLag").defaulted(), json::field<&R::shiftX>("shiftX").defaulted(),
       json::field<&R::shiftXUnit>("shiftXUnit").defaulted(), json::field<&R::shiftY>("shiftY").defaulted(),
       json::field<&R::shiftYUnit>("shiftYUnit").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalRgbDelayParameters, json::JsonError> temporal_rgb_delay_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalRgbDelayParameters>(parameters);
}

gpu::TemporalParams build_rgb_delay_gpu_params(const TemporalRgbDelayParameters& p, std::uint32_t width,
                                               std::uint32_t height) {
  gpu::TemporalParams b{gpu::TemporalParams::MODE_RGB_DELAY, width, height};
  // The lags end up as mix weights between the current and the earlier frame, not as frame counts:
  // 0 keeps the current channel and 1 takes the earlier one whole.
  b.params_a = {std::clamp(p.redLag, 0.0f, 1.0f), std::clamp(p.greenLag, 0.0f, 1.0f), std::clamp(p.blueLag, 0.0f, 1.0f),
                0};
  // Shifts keep their sign and have no upper limit, as the CPU kernel clamps the coordinates it
  // samples. A shiftX of -2 % at 1280x720 gives -14.4 pixels.
  b.params_b = {temporal_length_px(p.shiftX, p.shiftXUnit, width, height, true),
                temporal_length_px(p.shiftY, p.shiftYUnit, width, height, true), 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_rgb_delay_effect(const CpuEffectCall& call,
                                                      const TemporalRgbDelayParameters& parameters) {
  return run_temporal_pair_effect("Temporal RGB Delay", call, [&](std::uint32_t w, std::uint32_t h) {
    return build_rgb_delay_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
