/*
 * Reads a light's settings from JSON and turns them into the block of a shared per-pixel kernel,
 * which does the shading. Angles in degrees become a direction vector, the strengths are limited,
 * and the colour bytes are scaled to 0..1. The run function builds that block and passes it on
 * with the pixels, keeping no state between calls.
 */
#include "effects/surface/light_elevation.hpp"

#include <algorithm>
#include <cmath>

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is unnamed and unread; its type alone selects this overload. The description is
// built on the first call and shared afterwards.
const json::RecordDesc& record_desc(const LightElevationParameters*) {
  using R = LightElevationParameters;
  static const json::RecordDesc d = json::record<R>(
      "LightElevationParameters",
      {json::field<&R::azimuth>("azimuth").defaulted(), json::field<&R::elevation>("elevation").defaulted(),
       json::field<&R::heightScale>("heightScale").defaulted(), json::field<&R::ambient>("ambient").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::colourBlend>("colourBlend").defaulted(),
       json::field<&R::lightColour>("lightColour").defaulted()});
  return d;
}

Result<LightElevationParameters, json::JsonError> light_elevation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LightElevationParameters>(parameters);
}

gpu::PerPixelParams light_elevation_per_pixel_params(const LightElevationParameters& p, std::uint32_t width,
                                                     std::uint32_t height) {
  constexpr float kRadians = 0.017453292f;
  const float az = p.azimuth * kRadians;
  // std::clamp would let NaN through, so it is replaced by 0 before the conversion to radians.
  const float el = (std::isnan(p.elevation) ? 0.0f : std::clamp(p.elevation, 0.0f, 90.0f)) * kRadians;
  const float ambient = clamp_unit(p.ambient);
  // The direction has unit length, with y negated. The defaults, azimuth 135 and elevation 30,
  // give about (-0.612, -0.612, 0.5); at elevation 90 the azimuth no longer matters. Diffuse is
  // what ambient leaves of 1, so raising one lowers the other. Height scale and intensity are
  // tested with > 0, which turns NaN into 0 as well as negatives.
  const gpu::LightElevationParams block{.light_x = std::cos(az) * std::cos(el),
                                        .light_y = -std::sin(az) * std::cos(el),
                                        .light_z = std::sin(el),
                                        .height_scale = p.heightScale > 0 ? p.heightScale : 0.0f,
                                        .ambient = ambient,
                                        .diffuse = 1 - ambient,
                                        .intensity = p.intensity > 0 ? std::min(p.intensity, 8.0f) : 0.0f,
                                        .blend = clamp_unit(p.colourBlend),
                                        .red = float(p.lightColour[0]) / 255.0f,
                                        .green = float(p.lightColour[1]) / 255.0f,
                                        .blue = float(p.lightColour[2]) / 255.0f};
  return gpu::per_pixel_params(block, width, height);
}

Result<Bytes> run_light_elevation_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const LightElevationParameters& parameters) {
  return run_per_pixel_effect("Light Elevation", pixels, light_elevation_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
