// The shape grid effect's parameters: a grid of cells, each holding a symbol that grows with the
// darkness of the image under it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct ShapeGridParameters {
  std::string shapeSet = "crosses";  // one of eight symbols; any other text mixes them per cell
  float shapeCellSize = 1.8f;        // a length
  std::string shapeCellSizeUnit = "%";
  float shapeAngle = 0;  // degrees
  float shapeGap = 0.06f;
  float shapeDensity = 1.35f;
  float shapeRelief = 0;
  float shapeLightAngle = 135;            // degrees
  std::string shapeColorMode = "source";  // "mono": symbols in the ink
  std::string printInkColor = "#141414";  // hexadecimal colour texts
  std::string printPaperColor = "#edf0f2";
};
const json::RecordDesc& record_desc(const ShapeGridParameters*);

Result<ShapeGridParameters, json::JsonError> shape_grid_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
