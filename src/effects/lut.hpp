// The LUT effect's parameters: a built-in look or a LUT file, mixed in by a strength.
#pragma once

#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The preset is free: the effect decides what a name it does not know means.
struct LutParameters {
  std::string preset = "kodakPortra400";
  std::optional<std::string> customPath;  // a LUT file; null is none
  float strength = 1;
};
const json::RecordDesc& record_desc(const LutParameters*);

Result<LutParameters, json::JsonError> lut_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
