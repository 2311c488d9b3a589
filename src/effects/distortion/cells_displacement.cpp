#include "effects/distortion/cells_displacement.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const CellsDisplacementParameters*) {
  using R = CellsDisplacementParameters;
  static const json::RecordDesc d = json::record<R>(
      "CellsDisplacementParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::displacementUnit>("displacementUnit").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::softWidth>("softWidth").defaulted(), json::field<&R::softWidthUnit>("softWidthUnit").defaulted(),
       json::field<&R::jitter>("jitter").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<CellsDisplacementParameters, json::JsonError> cells_displacement_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<CellsDisplacementParameters>(parameters);
}

}  // namespace qv::effects
