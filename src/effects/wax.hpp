// Wax of the surface family: a soft, glowing waxy sheen with a little chromatic aberration.
// Its record is read as given; the set-up applies the ranges.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WaxParameters {
  float waxBrightness = 0.7f;
  float waxAberration = 0.2f;
  float waxBlur = 0.13f;
  float waxGlow = 0.65f;
};
const json::RecordDesc& record_desc(const WaxParameters*);

Result<WaxParameters, json::JsonError> wax_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
