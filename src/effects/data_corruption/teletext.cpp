/*
 * Turns the teletext record into the parameter block of the shared per-pixel kernel and runs that
 * kernel over a frame. Units and ranges are settled only in teletext_per_pixel_params, so a parsed
 * record may still hold odd values until that step.
 */
#include "effects/data_corruption/teletext.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload by type and is not read; the descriptor is built on the
// first call and shared afterwards.
const json::RecordDesc& record_desc(const TeletextParameters*) {
  using R = TeletextParameters;
  static const json::RecordDesc d = json::record<R>(
      "TeletextParameters", {json::field<&R::teletextCellSize>("teletextCellSize").defaulted(),
                             json::field<&R::teletextCellSizeUnit>("teletextCellSizeUnit").defaulted(),
                             json::field<&R::teletextThreshold>("teletextThreshold").defaulted(),
                             json::field<&R::teletextColorMode>("teletextColorMode").defaulted(),
                             json::field<&R::teletextDoubleHeight>("teletextDoubleHeight").defaulted()});
  return d;
}

Result<TeletextParameters, json::JsonError> teletext_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TeletextParameters>(parameters);
}

gpu::PerPixelParams teletext_per_pixel_params(const TeletextParameters& p, std::uint32_t width, std::uint32_t height) {
  // The cell edge is a whole number of pixels: 3.4 becomes 3, and 0.3 becomes 0, which the next
  // step raises to 1.
  const float cell = std::round(percent_length_to_pixels(p.teletextCellSizeUnit, 0, width, height, p.teletextCellSize));
  // Written as a comparison so that a NaN size also fails it and gives 1. A colour mode other than
  // "mono" gives 0 without an error.
  return gpu::per_pixel_params(gpu::TeletextParams{.cell = cell >= 1.0f ? cell : 1.0f,
                                                   .threshold = std::clamp(p.teletextThreshold, 0.0f, 1.0f),
                                                   .mono = p.teletextColorMode == "mono" ? 1.0f : 0.0f,
                                                   .double_height = p.teletextDoubleHeight ? 1.0f : 0.0f},
                               width, height);
}

Result<Bytes> run_teletext_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const TeletextParameters& parameters) {
  return run_per_pixel_effect("Teletext", pixels, teletext_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
