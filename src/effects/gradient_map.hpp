// The gradient map effect: image tones mapped onto a colour gradient.
#pragma once

#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and the effect gives them their meaning.
struct GradientMapParameters {
  std::string preset = "duotone";
  std::vector<ColorStop> stops;
  float smoothing = 1.0f;
  float strength = 1.0f;
  std::string colorSpace = "oklab";  // where the gradient is interpolated
  std::string loopMode = "none";
  float cycles = 1.0f;
  float offset = 0.0f;
  std::string alphaMode = "opacity";
};
const json::RecordDesc& record_desc(const GradientMapParameters*);

Result<GradientMapParameters, json::JsonError> gradient_map_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
