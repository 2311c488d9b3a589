/*
 * Shows an earlier frame through a soft-edged band across the current one. The settings pass from
 * JSON to the record unchanged, then the builder wraps or clamps them into kernel slots. The slots
 * are fractions of the frame's side, so no length conversion is needed.
 */
#include "effects/temporal/temporal_slit_scan.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalSlitScanParameters*) {
  using R = TemporalSlitScanParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalSlitScanParameters",
      {json::field<&R::orientation>("orientation").defaulted(), json::field<&R::position>("position").defaulted(),
       json::field<&R::width>("width").defaulted(), json::field<&R::softness>("softness").defaulted(),
       json::field<&R::phase>("phase").defaulted(), json::field<&R::blend>("blend").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalSlitScanParameters, json::JsonError> temporal_slit_scan_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalSlitScanParameters>(parameters);
}

gpu::TemporalParams build_slit_scan_gpu_params(const TemporalSlitScanParameters& p, std::uint32_t width,
                                               std::uint32_t height) {
  gpu::TemporalParams b{gpu::TemporalParams::MODE_SLIT_SCAN, width, height};
  // Any orientation other than the exact string "vertical" counts as horizontal. Position wraps
  // instead of clamping, so 1.25 becomes 0.25 and -0.25 becomes 0.75.
  b.params_a = {p.orientation == "vertical" ? 1.0f : 0.0f, fraction_of_turn(p.position),
                std::clamp(p.width, 0.0001f, 0.5f), std::clamp(p.blend, 0.0f, 1.0f)};
  // Phase goes in unwrapped because the CPU kernel adds it to the position and wraps the sum.
  b.params_b = {std::clamp(p.softness, 0.0001f, 0.5f), p.phase, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_slit_scan_effect(const CpuEffectCall& call,
                                                      const TemporalSlitScanParameters& parameters) {
  return run_temporal_pair_effect("Temporal Slit Scan", call, [&](std::uint32_t w, std::uint32_t h) {
    return build_slit_scan_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
