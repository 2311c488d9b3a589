// Glow, as an effect of its own and as a member of the surface family: the picture's bright parts
// above a threshold blurred and tinted. The record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the tint stays a hexadecimal text for the effect to parse.
struct GlowParameters {
  float intensity = 0.75f;
  float threshold = 0.25f;
  float softness = 0.55f;
  float radius = 18;
  std::string radiusUnit = "%";
  std::string tint = "#DCEBFF";
  float angle = 0;
  float aspectRatio = 2.4f;
};
const json::RecordDesc& record_desc(const GlowParameters*);

Result<GlowParameters, json::JsonError> glow_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
