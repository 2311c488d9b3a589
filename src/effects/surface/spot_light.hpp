// The spot light of the surface family: a pool of coloured light about a centre, falling off
// towards its radius, blended over the image. Its record is read as given; the set-up resolves the
// radius and interprets the words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

}  // namespace qv::effects
