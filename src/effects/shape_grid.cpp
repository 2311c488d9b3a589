/*
 * Ties the shape grid's settings to their JSON keys through one shared descriptor and reads them
 * from a JSON value.
 */
#include "effects/shape_grid.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The static descriptor is built on the first call and the same reference is returned afterwards.
// All eleven fields are marked defaulted, and a new setting needs an entry here besides its
// member.
const json::RecordDesc& record_desc(const ShapeGridParameters*) {
  using R = ShapeGridParameters;
  static const json::RecordDesc d = json::record<R>(
      "ShapeGridParameters",
      {json::field<&R::shapeSet>("shapeSet").defaulted(), json::field<&R::shapeCellSize>("shapeCellSize").defaulted(),
       json::field<&R::shapeCellSizeUnit>("shapeCellSizeUnit").defaulted(),
       json::field<&R::shapeAngle>("shapeAngle").defaulted(), json::field<&R::shapeGap>("shapeGap").defaulted(),
       json::field<&R::shapeDensity>("shapeDensity").defaulted(),
       json::field<&R::shapeRelief>("shapeRelief").defaulted(),
       json::field<&R::shapeLightAngle>("shapeLightAngle").defaulted(),
       json::field<&R::shapeColorMode>("shapeColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

// A value that cannot be read comes back as a JsonError in the result.
Result<ShapeGridParameters, json::JsonError> shape_grid_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShapeGridParameters>(parameters);
}

}  // namespace qv::effects
