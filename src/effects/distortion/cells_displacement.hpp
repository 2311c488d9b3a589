// Cells displacement, of the distortion family: the picture displaced cell by cell. The record
// only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct CellsDisplacementParameters {
  float cellSize = 3;
  std::string cellSizeUnit = "%";
  float displacement = 1.2f;
  std::string displacementUnit = "%";
  std::string mode = "random";
  float softWidth = 0;
  std::string softWidthUnit = "%";
  float jitter = 1;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const CellsDisplacementParameters*);

Result<CellsDisplacementParameters, json::JsonError> cells_displacement_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
