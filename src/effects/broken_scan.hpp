// Broken scan, of the data-corruption family: scan bands torn and sheared. The record only; the
// effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct BrokenScanParameters {
  float scanBandSize = 4;
  std::string scanBandSizeUnit = "%";
  float intensity = 0.5f;
  float shear = 0.4f;
  std::string scanMode = "mix";
  float syncSeams = 0.3f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BrokenScanParameters*);

Result<BrokenScanParameters, json::JsonError> broken_scan_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
