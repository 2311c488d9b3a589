// The record of the two displacement members of the distortion family, smear and flow-field warp:
// pixels pushed along an angle, weighted by luminance or noise. It does not say which of the two
// it serves; read as given, the set-up resolves the amount and applies the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct DatamoshParameters {
  float amount = 4;  // a length
  std::string amountUnit = "%";
  float angle = 90;                        // degrees
  std::string weightSource = "luminance";  // "noise" weights by noise; any other word by luminance
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const DatamoshParameters*);

Result<DatamoshParameters, json::JsonError> datamosh_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
