/*
 * Turns six channel offsets, each with its own unit, into whole pixels and hands them to the
 * shared per-pixel pass. The JSON record is read without range checks, and units are resolved only
 * once the image size is known. The run entry builds the parameter block and leaves the choice of
 * GPU or CPU to the common runner.
 */
#include "effects/data_corruption/rgb_shift.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer argument is never read and serves only to choose this overload by type. The local
// static is initialised once, even when several threads make the first call together.
const json::RecordDesc& record_desc(const RgbShiftParameters*) {
  using R = RgbShiftParameters;
  static const json::RecordDesc d =
      json::record<R>("RgbShiftParameters", {json::field<&R::redOffsetX>("redOffsetX").defaulted(),
                                             json::field<&R::redOffsetXUnit>("redOffsetXUnit").defaulted(),
                                             json::field<&R::redOffsetY>("redOffsetY").defaulted(),
                                             json::field<&R::redOffsetYUnit>("redOffsetYUnit").defaulted(),
                                             json::field<&R::greenOffsetX>("greenOffsetX").defaulted(),
                                             json::field<&R::greenOffsetXUnit>("greenOffsetXUnit").defaulted(),
                                             json::field<&R::greenOffsetY>("greenOffsetY").defaulted(),
                                             json::field<&R::greenOffsetYUnit>("greenOffsetYUnit").defaulted(),
                                             json::field<&R::blueOffsetX>("blueOffsetX").defaulted(),
                                             json::field<&R::blueOffsetXUnit>("blueOffsetXUnit").defaulted(),
                                             json::field<&R::blueOffsetY>("blueOffsetY").defaulted(),
                                             json::field<&R::blueOffsetYUnit>("blueOffsetYUnit").defaulted()});
  return d;
}

Result<RgbShiftParameters, json::JsonError> rgb_shift_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RgbShiftParameters>(parameters);
}

gpu::PerPixelParams rgb_shift_per_pixel_params(const RgbShiftParameters& p, std::uint32_t width, std::uint32_t height) {
  // The second argument is the axis a percentage refers to: 1 for the width here, 2 for the height
  // below. On a 1000 by 500 image, 2 % comes to 20 pixels in X but 10 in Y, so mixing the two
  // codes up would skew shifts on images that are not square. The sign is kept through the
  // rounding.
  auto x = [&](const std::string& unit, float v) {
    return whole_signed_pixels(percent_length_to_pixels(unit, 1, width, height, v));
  };
  auto y = [&](const std::string& unit, float v) {
    return whole_signed_pixels(percent_length_to_pixels(unit, 2, width, height, v));
  };
  // Each offset must go with its own unit, as the two fields of a pair may differ from those of
  // the other channels.
  return gpu::per_pixel_params(gpu::RgbShiftParams{.red_x = x(p.redOffsetXUnit, p.redOffsetX),
                                                   .red_y = y(p.redOffsetYUnit, p.redOffsetY),
                                                   .green_x = x(p.greenOffsetXUnit, p.greenOffsetX),
                                                   .green_y = y(p.greenOffsetYUnit, p.greenOffsetY),
                                                   .blue_x = x(p.blueOffsetXUnit, p.blueOffsetX),
                                                   .blue_y = y(p.blueOffsetYUnit, p.blueOffsetY)},
                               width, height);
}

// The block is built before the runner sees the pixels, so the conversion above also runs for a
// byte length that is then refused.
Result<Bytes> run_rgb_shift_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const RgbShiftParameters& parameters) {
  return run_per_pixel_effect("RGB shift", pixels, rgb_shift_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
