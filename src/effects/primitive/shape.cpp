#include "effects/primitive/shape.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ShapeParameters*) {
  using R = ShapeParameters;
  static const json::RecordDesc d =
      json::record<R>("ShapeParameters", {json::field<&R::shapes>("shapes").defaulted(),
                                          json::field<&R::antiAlias>("antiAlias").defaulted(),
                                          json::field<&R::defaultKind>("defaultKind").defaulted(),
                                          json::field<&R::defaultColor>("defaultColor").defaulted(),
                                          json::field<&R::defaultOpacity>("defaultOpacity").defaulted(),
                                          json::field<&R::defaultFill>("defaultFill").defaulted(),
                                          json::field<&R::defaultStrokeWidth>("defaultStrokeWidth").defaulted(),
                                          json::field<&R::defaultStrokeWidthUnit>("defaultStrokeWidthUnit").defaulted(),
                                          json::lenient<&R::defaultPolygonSides>("defaultPolygonSides").defaulted()});
  return d;
}

Result<ShapeParameters, json::JsonError> shape_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShapeParameters>(parameters);
}

}  // namespace qv::effects
