// Refraction, of the distortion family: the picture bent through a set of parallel lines. The
// record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct RefractionParameters {
  float lineSpacing = 11;
  std::string lineSpacingUnit = "%";
  float refractionStrength = 0.42f;
  float lineDirection = 0;
  float lineOffset = 0;
  float scanDirection = 0;
};
const json::RecordDesc& record_desc(const RefractionParameters*);

Result<RefractionParameters, json::JsonError> refraction_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
