// Plastic wrap, of the surface family: the picture seen through crinkled, tinted film. The record
// only; the effect reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct PlasticWrapParameters {
  float plasticScale = 4;
  std::string plasticScaleUnit = "%";
  float plasticRefraction = 0.55f;
  std::string plasticRefractionUnit = "%";
  float plasticTensionAngle = 35;
  float plasticStretch = 0.55f;
  float plasticCrinkle = 0.72f;
  float plasticHighlight = 0.72f;
  float plasticRoughness = 0.32f;
  float plasticDispersion = 0.16f;
  float plasticHaze = 0.12f;
  float plasticLightAngle = 125;
  std::array<std::uint8_t, 4> plasticTint{238, 246, 255, 255};
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const PlasticWrapParameters*);

Result<PlasticWrapParameters, json::JsonError> plastic_wrap_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
