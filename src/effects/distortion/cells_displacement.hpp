// Cells displacement, of the distortion family: the picture displaced cell by cell. The record
// only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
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

// The per-pixel kernel's block: the cell size (at least a pixel), the displacement and the soft
// width as pixels of the shorter side, the mode's id; an empty frame is kept as it is.
Result<PerPixelSetup> cells_displacement_per_pixel_params(const CellsDisplacementParameters& parameters,
                                                          std::uint32_t width, std::uint32_t height,
                                                          float render_scale);

Result<Bytes> run_cells_displacement_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const CellsDisplacementParameters& parameters);

}  // namespace qv::effects
