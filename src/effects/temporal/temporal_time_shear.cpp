/*
 * Spreads the stored earlier frames across the width or height of the picture, so that different
 * columns or rows show different moments. The history runner passes the builder the frame size and
 * the number of earlier frames available. The builder stores both the requested depth and the
 * usable count.
 */
#include "effects/temporal/temporal_time_shear.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalTimeShearParameters*) {
  using R = TemporalTimeShearParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalTimeShearParameters",
                      {json::field<&R::orientation>("orientation").defaulted(),
                       json::lenient<&R::depth>("depth").defaulted(), json::field<&R::amount>("amount").defaulted(),
                       json::field<&R::phase>("phase").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalTimeShearParameters, json::JsonError> temporal_time_shear_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalTimeShearParameters>(parameters);
}

gpu::TemporalHistoryParams build_time_shear_gpu_params(const TemporalTimeShearParameters& p, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t available) {
  // The count is capped by what is available: depth 8 with 3 frames gives 3. With none it is 0,
  // which run_gpu_temporal_history_effect refuses and temporal_history_cpu answers with the
  // current frame.
  gpu::TemporalHistoryParams b{gpu::TemporalHistoryParams::MODE_TIME_SHEAR, width, height,
                               history_frame_count(p.depth, available)};
  // Depth stays as requested here, since the CPU kernel takes the smaller of this and the count
  // above. A negative amount becomes 0.
  b.params_a = {p.orientation == "vertical" ? 1.0f : 0.0f, float(std::clamp(p.depth, 1u, gpu::kMaxHistoryFrames)),
                std::max(p.amount, 0.0f), std::clamp(p.blend, 0.0f, 1.0f)};
  b.params_b = {p.phase, 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_time_shear_effect(const CpuEffectCall& call,
                                                       const TemporalTimeShearParameters& parameters) {
  return run_temporal_history_effect("Temporal Time Shear", call,
                                     [&](std::uint32_t w, std::uint32_t h, std::uint32_t available) {
                                       return build_time_shear_gpu_params(parameters, w, h, available);
                                     });
}

}  // namespace qv::effects
