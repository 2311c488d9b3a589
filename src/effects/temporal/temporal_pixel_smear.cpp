/*
 * Smears changed pixels of a frame using an earlier one, with settings read from JSON. Reading
 * keeps the values as written. Limits and unit conversion wait until the kernel block is built,
 * because a percent length needs the frame size, which arrives only when the run callback is
 * called.
 */
#include "effects/temporal/temporal_pixel_smear.hpp"

#include <algorithm>

#include "effects/temporal/temporal_effects.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalPixelSmearParameters*) {
  using R = TemporalPixelSmearParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalPixelSmearParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::distance>("distance").defaulted(),
       json::field<&R::distanceUnit>("distanceUnit").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::strength>("strength").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPixelSmearParameters, json::JsonError> temporal_pixel_smear_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPixelSmearParameters>(parameters);
}

gpu::TemporalParams build_pixel_smear_gpu_params(const TemporalPixelSmearParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  gpu::TemporalParams b{gpu::TemporalParams::MODE_PIXEL_SMEAR, width, height};
  // The slot order must match the MODE_PIXEL_SMEAR case of temporal_pair_cpu: threshold, pixels,
  // radians, strength. A negative distance becomes 0, so only the angle sets the direction. A
  // distance of 4 % on a 1920x1080 frame gives 43.2 pixels.
  b.params_a = {std::clamp(p.threshold, 0.0f, 1.0f),
                std::max(temporal_length_px(p.distance, p.distanceUnit, width, height), 0.0f),
                p.angle * kDegreesToRadians, std::clamp(p.strength, 0.0f, 1.0f)};
  // Decay multiplies the smeared colour, so a value above 1 brightens it.
  b.params_b = {std::clamp(p.decay, 0.0f, 1.25f), 0, 0, 0};
  return b;
}

Result<CpuEffectOutput> run_temporal_pixel_smear_effect(const CpuEffectCall& call,
                                                        const TemporalPixelSmearParameters& parameters) {
  return run_temporal_pair_effect("Temporal Pixel Smear", call, [&](std::uint32_t w, std::uint32_t h) {
    return build_pixel_smear_gpu_params(parameters, w, h);
  });
}

}  // namespace qv::effects
