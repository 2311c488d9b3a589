/*
 * Reads the hue, saturation and value settings from JSON, makes them fit for arithmetic and hands
 * them to the shared per-pixel runner. Bad numbers pass through the reading step unchanged and are
 * neutralised only when the parameter block is built, so a kernel run must go through that
 * conversion.
 */
#include "effects/data_corruption/hsv_desync.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const HsvDesyncParameters*) {
  using R = HsvDesyncParameters;
  static const json::RecordDesc d = json::record<R>(
      "HsvDesyncParameters",
      {json::field<&R::hueShift>("hueShift").defaulted(), json::field<&R::satScale>("satScale").defaulted(),
       json::lenient<&R::valLevels>("valLevels").defaulted(), json::field<&R::hueSweep>("hueSweep").defaulted()});
  return d;
}

Result<HsvDesyncParameters, json::JsonError> hsv_desync_parameters_from_value(const json::Value& parameters) {
  return json::from_value<HsvDesyncParameters>(parameters);
}

gpu::PerPixelParams hsv_desync_per_pixel_params(const HsvDesyncParameters& p, std::uint32_t width,
                                                std::uint32_t height) {
  // The finite test comes first because fmod of an infinity is NaN. fmod keeps the sign, so 750
  // gives 30 but -30 stays -30 and needs the next line to become 330.
  float hue = std::isfinite(p.hueShift) ? std::fmod(p.hueShift, 360.0f) : 0.0f;
  if (hue < 0) hue += 360.0f;
  // The test for a positive scale is false for NaN too, so NaN and negatives both give 0, while
  // infinity is capped near the largest float.
  return gpu::per_pixel_params(
      gpu::HsvDesyncParams{.hue_shift = hue,
                           .saturation_scale = p.satScale > 0 ? std::min(p.satScale, 3.4e38f) : 0.0f,
                           .value_levels = p.valLevels >= 2 ? float(p.valLevels) : 0.0f,
                           .hue_sweep = std::isfinite(p.hueSweep) ? p.hueSweep : 0.0f},
      width, height);
}

Result<Bytes> run_hsv_desync_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const HsvDesyncParameters& parameters) {
  return run_per_pixel_effect("HSV desync", pixels, hsv_desync_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
