// DC block shift, of the data-corruption family: the mean of each block drifted as a decoder's
// DC errors would. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct DcBlockShiftParameters {
  float dcBlockSize = 3;
  std::string dcBlockSizeUnit = "%";
  float dcAngle = 0;
  float errorRate = 0.25f;
  float errorStrength = 0.18f;
  bool resetEachRow = true;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const DcBlockShiftParameters*);

Result<DcBlockShiftParameters, json::JsonError> dc_block_shift_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
