/*
 * Maps the tiny planet parameters to the shared kernel's block and runs it. The mode and edge
 * texts become small float ids, the centre and radius become pixels, and run_tiny_planet_effect
 * hands the finished block to the common per-pixel runner.
 */
#include "effects/distortion/tiny_planet.hpp"

#include <cmath>

#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TinyPlanetParameters*) {
  using R = TinyPlanetParameters;
  static const json::RecordDesc d = json::record<R>(
      "TinyPlanetParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::centerX>("centerX").defaulted(),
       json::field<&R::centerY>("centerY").defaulted(), json::field<&R::zoom>("zoom").defaulted(),
       json::field<&R::rotation>("rotation").defaulted(), json::field<&R::innerRadius>("innerRadius").defaulted(),
       json::field<&R::edgeMode>("edgeMode").defaulted()});
  return d;
}

Result<TinyPlanetParameters, json::JsonError> tiny_planet_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TinyPlanetParameters>(parameters);
}

gpu::PerPixelParams tiny_planet_per_pixel_params(const TinyPlanetParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  const float w = float(width), h = float(height);
  const std::string& m = p.mode;
  // Any other text, the default "tiny_planet" included, falls through to 0, so a misspelt mode
  // draws a planet and raises no error.
  const float mode = m == "tube"                                  ? 1.0f
                     : m == "polar_to_rect" || m == "polarToRect" ? 2.0f
                                                                  : 0.0f;
  const std::string& e = p.edgeMode;
  // Here the fallback is 3, which the default "transparent" also reaches by matching none of the
  // names.
  const float edge = e == "clamp" ? 0.0f : e == "wrap" ? 1.0f : e == "mirror" ? 2.0f : 3.0f;
  // The distance from the middle to a corner: 500 for an 800 x 600 picture.
  const float half_diagonal = std::sqrt(w * w + h * h) / 2.0f;
  // The lower bound also protects the division below. Zoom multiplies the radius except in mode 2,
  // where it divides: at zoom 2 a half diagonal of 500 gives 1000, or 250 in mode 2.
  const float zoom = clamp_range(p.zoom, 0.001f, 3.0e38f);
  const float rotation = p.rotation * 0.017453292f;
  // The ids are small whole numbers, which floats hold exactly, so comparing mode with 2.0f is
  // reliable. The inner radius stops at 0.99, short of the outer one, so some ring is left between
  // them.
  return gpu::per_pixel_params(
      gpu::TinyPlanetParams{.centre_x = clamp_unit(p.centerX) * w,
                            .centre_y = clamp_unit(p.centerY) * h,
                            .mode = mode,
                            .edge = edge,
                            .radius = mode == 2.0f ? half_diagonal / zoom : half_diagonal * zoom,
                            .inner = clamp_range(p.innerRadius, 0.0f, 0.99f),
                            .rotation = std::isfinite(rotation) ? rotation : 0.0f},
      width, height);
}

Result<Bytes> run_tiny_planet_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const TinyPlanetParameters& parameters) {
  return run_per_pixel_effect("Tiny planet", pixels, tiny_planet_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
