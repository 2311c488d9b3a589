/*
 * Turns a spot-light record into the parameter block of the shared per-pixel kernel and runs it
 * over an image. The JSON reader fills the record without checking ranges, so the set-up does the
 * clamping, turns lengths and fractions into pixels and maps words to kernel codes. The run
 * function asks the set-up first, and only a result of kind Run carries a block to dispatch.
 */
#include "effects/surface/spot_light.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "logging/logging.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SpotLightParameters*) {
  using R = SpotLightParameters;
  // Built once, on the first call, and shared by later ones, so the returned reference stays
  // valid. The pointer argument only selects the overload and is never read.
  static const json::RecordDesc d = json::record<R>(
      "SpotLightParameters",
      {json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::radius>("radius").defaulted(), json::field<&R::radiusUnit>("radiusUnit").defaulted(),
       json::field<&R::innerRadius>("innerRadius").defaulted(), json::field<&R::intensity>("intensity").defaulted(),
       json::field<&R::colour>("colour").defaulted(), json::field<&R::spotFalloff>("spotFalloff").defaulted(),
       json::field<&R::blend>("blend").defaulted()});
  return d;
}

Result<SpotLightParameters, json::JsonError> spot_light_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SpotLightParameters>(parameters);
}

namespace {

// The NaN test has to come first: std::clamp compares with < only, so a NaN would pass straight
// through it into the kernel block.
float clamp_or(float v, float lo, float hi, float nan) { return std::isnan(v) ? nan : std::clamp(v, lo, hi); }

}  // namespace

// The unnamed last argument, the render scale, has no influence here: the lengths come from the
// frame size alone.
Result<PerPixelSetup> spot_light_per_pixel_params(const SpotLightParameters& p, std::uint32_t width,
                                                  std::uint32_t height, float) {
  // A percentage is of the frame's diagonal.
  const float outer = std::max(percent_length_to_pixels(p.radiusUnit, 3, width, height, p.radius), 0.001f);
  log::trace("skelvarin::spot_light", "resolved spot-light outer radius in px", {{"radius", double(outer)}});
  // The colour's alpha scales the strength, so intensity 0.02 with alpha 1 gives about 0.00008 and
  // the image is left as it is.
  const float intensity = clamp_or(p.intensity, 0, 8, 0) * float(p.colour[3]) / 255.0f;
  if (!(intensity >= 0.0001f)) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  // Words match exactly, case included, so "Linear" falls through to quadratic, code 1. The blend
  // words below work the same way, with screen as code 0.
  const float falloff = p.spotFalloff == "linear" ? 0.0f : p.spotFalloff == "gaussian" ? 2.0f : 1.0f;
  const float blend = p.blend == "add" ? 1.0f : p.blend == "multiply" ? 2.0f : p.blend == "replace" ? 3.0f : 0.0f;
  // The centre may lie up to one frame outside the picture on either side; 0.5 at width 1920 is
  // pixel 960. The inner radius is a fraction of the outer one, so 0.3 of 200 px is 60 px and it
  // can't exceed the outer.
  const gpu::SpotLightParams block{.centre_x = clamp_or(p.centerX, -1, 2, 0) * float(width),
                                   .centre_y = clamp_or(p.centerY, -1, 2, 0) * float(height),
                                   .outer_radius = outer,
                                   .inner_radius = outer * clamp_or(p.innerRadius, 0, 1, 0),
                                   .intensity = intensity,
                                   .red = float(p.colour[0]) / 255.0f,
                                   .green = float(p.colour[1]) / 255.0f,
                                   .blue = float(p.colour[2]) / 255.0f,
                                   .falloff = falloff,
                                   .blend = blend};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_spot_light_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const SpotLightParameters& parameters) {
  auto setup = spot_light_per_pixel_params(parameters, width, height, 1);
  if (!setup.ok()) return Err{setup.error()};
  if (setup->kind == PerPixelSetup::Kind::Unchanged) {
    // Widened before multiplying, since width * height * 4 can pass 32 bits. This path never
    // reaches the kernel run, so it checks the length itself before returning the input.
    const std::uint64_t expected = std::uint64_t(width) * height * 4;
    if (pixels.size() != expected)
      return Err{"Spot Light: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
                 std::to_string(expected) + ")"};
    return pixels;
  }
  return run_per_pixel_effect("Spot Light", pixels, setup->params);
}

}  // namespace qv::effects
