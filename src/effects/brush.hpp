// The brush effect: painted strokes over the layer. A stroke takes the record's defaults for what
// it does not set itself. Read as given; the effect resolves the size and parses the colour.
#pragma once

#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct BrushParameters {
  std::vector<BrushStroke> strokes;
  float defaultSize = 8;  // a length
  std::string defaultSizeUnit = "%";
  float defaultHardness = 0.7f;
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1;
  std::string defaultShape = "round";
  std::string defaultMode = "normal";
};
const json::RecordDesc& record_desc(const BrushParameters*);

Result<BrushParameters, json::JsonError> brush_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
