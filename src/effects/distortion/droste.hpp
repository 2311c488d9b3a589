// The Droste effect's parameters: the image repeated into itself along a logarithmic spiral.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct DrosteParameters {
  float centerX = 0.5f;
  float centerY = 0.5f;
  float innerRadius = 0.1f;
  float outerRadius = 0.5f;
  float rotationPerPeriod = 30;
  float zoom = 1;
  std::string edgeMode = "clamp";
};
const json::RecordDesc& record_desc(const DrosteParameters*);

Result<DrosteParameters, json::JsonError> droste_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
