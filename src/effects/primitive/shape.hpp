// The shape effect: a list of shapes drawn over the layer in order, later ones over earlier ones,
// with the settings a new shape starts from. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/primitive/shape_list.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given; a shape that fails to read fails the whole record.
struct ShapeParameters {
  std::vector<Shape> shapes;
  bool antiAlias = true;
  std::string defaultKind = "rectangle";
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1;
  bool defaultFill = true;
  float defaultStrokeWidth = 0.1f;
  std::string defaultStrokeWidthUnit = "%";
  std::uint32_t defaultPolygonSides = 5;
};
const json::RecordDesc& record_desc(const ShapeParameters*);

Result<ShapeParameters, json::JsonError> shape_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
