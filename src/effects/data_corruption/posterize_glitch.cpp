/*
 * Prepares the posterising settings for the shared per-pixel kernel and runs it. Each colour
 * channel has its own level count, so the three can band differently. Out-of-range settings
 * survive the JSON step and are limited only when the parameter block is built, which makes that
 * step the one place where the ranges are enforced.
 */
#include "effects/data_corruption/posterize_glitch.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PosterizeGlitchParameters*) {
  using R = PosterizeGlitchParameters;
  // A function-local static, so it is built once even if several threads make the first call
  // together.
  static const json::RecordDesc d = json::record<R>(
      "PosterizeGlitchParameters",
      {json::lenient<&R::rLevels>("rLevels").defaulted(), json::lenient<&R::gLevels>("gLevels").defaulted(),
       json::lenient<&R::bLevels>("bLevels").defaulted(), json::field<&R::bandShift>("bandShift").defaulted(),
       json::field<&R::contour>("contour").defaulted()});
  return d;
}

Result<PosterizeGlitchParameters, json::JsonError> posterize_glitch_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<PosterizeGlitchParameters>(parameters);
}

gpu::PerPixelParams posterize_glitch_per_pixel_params(const PosterizeGlitchParameters& p, std::uint32_t width,
                                                      std::uint32_t height) {
  // Holds each count to 2..32, so 0 becomes 2 and 100 becomes 32; unlike a zero elsewhere, a zero
  // here does not switch the channel off.
  auto levels = [](std::uint32_t n) { return float(std::clamp(n, 2u, 32u)); };
  return gpu::per_pixel_params(gpu::PosterizeGlitchParams{.red_levels = levels(p.rLevels),
                                                          .green_levels = levels(p.gLevels),
                                                          .blue_levels = levels(p.bLevels),
                                                          .band_shift = clamp_unit(p.bandShift),
                                                          .contour = clamp_unit(p.contour)},
                               width, height);
}

Result<Bytes> run_posterize_glitch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const PosterizeGlitchParameters& parameters) {
  // The name passed here labels the effect for the runner, and the image size travels inside the
  // parameters.
  return run_per_pixel_effect("Posterize glitch", pixels, posterize_glitch_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
