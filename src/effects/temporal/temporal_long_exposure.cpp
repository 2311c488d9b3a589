/*
 * Feeds the long exposure mode of the history kernel: a JSON record becomes a parameter block, and
 * the shared runner applies it to the current frame and the earlier frames of its size. How many
 * of them count is settled between the record and the runner, as the builder receives the number
 * available and takes the smaller. Clamping happens in the builder, not during parsing.
 */
#include "effects/temporal/temporal_long_exposure.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalLongExposureParameters*) {
  using R = TemporalLongExposureParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalLongExposureParameters",
                      {json::lenient<&R::frames>("frames").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::blend>("blend").defaulted(), json::field<&R::exposure>("exposure").defaulted(),
                       json::field<&R::mode>("mode").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalLongExposureParameters, json::JsonError> temporal_long_exposure_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalLongExposureParameters>(parameters);
}

gpu::TemporalHistoryParams build_long_exposure_gpu_params(const TemporalLongExposureParameters& p, std::uint32_t width,
                                                          std::uint32_t height, std::uint32_t available) {
  // This count is what the kernel may draw on: asking for 8 frames with 3 available gives 3.
  gpu::TemporalHistoryParams b{gpu::TemporalHistoryParams::MODE_LONG_EXPOSURE, width, height,
                               history_frame_count(p.frames, available)};
  // The first slot keeps the requested number, limited to 1..kMaxHistoryFrames but not to the
  // frames available, so it stays at 8 in the case above while the history is still filling.
  // Exposure has a floor of 0 and no ceiling.
  b.params_a = {float(std::clamp(p.frames, 1u, gpu::kMaxHistoryFrames)), std::clamp(p.decay, 0.0f, 1.25f),
                std::clamp(p.blend, 0.0f, 1.0f), std::max(p.exposure, 0.0f)};
  // "average" has no test of its own: it reaches 0 as the fallback, together with any unknown
  // word.
  b.params_b = {p.mode == "additive" ? 2.0f : p.mode == "lighten" ? 1.0f : 0.0f, 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_long_exposure_effect(const CpuEffectCall& call,
                                                          const TemporalLongExposureParameters& parameters) {
  // The frame size passed to the lambda is never 0 on either side, because the runner returns
  // early for an empty frame.
  return run_temporal_history_effect("Temporal Long Exposure", call,
                                     [&](std::uint32_t w, std::uint32_t h, std::uint32_t available) {
                                       return build_long_exposure_gpu_params(parameters, w, h, available);
                                     });
}

}  // namespace qv::effects
