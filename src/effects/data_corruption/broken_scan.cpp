/*
 * Translates the broken-scan record into the numbers the shared per-pixel kernel takes, then runs
 * that kernel over the frame. Lengths and fractions are resolved against the frame size on each
 * run, so one record can serve frames of different sizes. The record itself is not changed.
 */
#include "effects/data_corruption/broken_scan.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// The comparison is exact, so "mix", an empty text and a differently cased "Shear" all give 0.
float scan_mode(std::string_view mode) {
  return mode == "shear" ? 1.0f : mode == "row_theft" ? 2.0f : mode == "freeze" ? 3.0f : 0.0f;
}

}  // namespace

const json::RecordDesc& record_desc(const BrokenScanParameters*) {
  using R = BrokenScanParameters;
  static const json::RecordDesc d = json::record<R>(
      "BrokenScanParameters",
      {json::field<&R::scanBandSize>("scanBandSize").defaulted(),
       json::field<&R::scanBandSizeUnit>("scanBandSizeUnit").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::shear>("shear").defaulted(),
       json::field<&R::scanMode>("scanMode").defaulted(), json::field<&R::syncSeams>("syncSeams").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BrokenScanParameters, json::JsonError> broken_scan_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BrokenScanParameters>(parameters);
}

gpu::PerPixelParams broken_scan_per_pixel_params(const BrokenScanParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  // The minimum applies after the unit is resolved, so a percentage that comes to less than a
  // pixel on a small frame still gives a band of one.
  const float band =
      whole_pixels_at_least(percent_length_to_pixels(p.scanBandSizeUnit, 0, width, height, p.scanBandSize), 1);
  // Shear is limited as a fraction before it is scaled: 0.4 at width 1000 is 400 pixels, and 1.5
  // is held to 1000. The seed travels as a float, which is exact up to 16777216; above that,
  // neighbouring seeds can round to the same value.
  return gpu::per_pixel_params(gpu::BrokenScanParams{.band = band,
                                                     .intensity = clamp_unit(p.intensity),
                                                     .shear = clamp_unit(p.shear) * float(width),
                                                     .mode = scan_mode(p.scanMode),
                                                     .sync_seams = clamp_unit(p.syncSeams),
                                                     .seed = float(p.seed)},
                               width, height);
}

Result<Bytes> run_broken_scan_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const BrokenScanParameters& parameters) {
  return run_per_pixel_effect("Broken scan", pixels, broken_scan_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
