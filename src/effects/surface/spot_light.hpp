// The spot light of the surface family: a pool of coloured light about a centre, falling off
// towards its radius, blended over the image. Its record is read as given; the set-up resolves the
// radius and interprets the words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct SpotLightParameters {
  float centerX = 0.5f;
  float centerY = 0.5f;
  float radius = 30;  // a length
  std::string radiusUnit = "%";
  float innerRadius = 0.3f;
  float intensity = 1;
  std::array<std::uint8_t, 4> colour = {255, 240, 200, 255};  // spelled so; a "color" key is not this field
  std::string spotFalloff = "quadratic";                      // "linear", "gaussian"; any other word is quadratic
  std::string blend = "screen";                               // "add", "multiply", "replace"; any other word is screen
};
const json::RecordDesc& record_desc(const SpotLightParameters*);

Result<SpotLightParameters, json::JsonError> spot_light_parameters_from_value(const json::Value& parameters);

// The record at a frame size as the per-pixel kernel's block; the input unchanged when the light's
// intensity (times the colour's alpha) is below 0.0001.
Result<PerPixelSetup> spot_light_per_pixel_params(const SpotLightParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height, float render_scale);

Result<Bytes> run_spot_light_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const SpotLightParameters& parameters);

}  // namespace qv::effects
