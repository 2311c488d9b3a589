// One entry of the shape effect's list: a shape's kind, placement, colour and outline. The shape
// record holds them under `shapes`; later shapes paint over earlier ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Texts are kept as given; the kind is free (an unknown one draws as a rectangle).
struct Shape {
  std::string id;
  std::string kind = "rectangle";
  float x = 0;
  std::optional<std::string> xUnit;  // no value: a fraction of the width, apart from "%"
  float y = 0;
  std::optional<std::string> yUnit;
  float width = 0.2f;
  std::optional<std::string> widthUnit;
  float height = 0.2f;
  std::optional<std::string> heightUnit;
  float anchorX = 0.5f;  // the point of the shape's box placed at x, y
  float anchorY = 0.5f;
  float rotation = 0;             // degrees
  std::string color = "#ffffff";  // hexadecimal colour text
  float opacity = 1;
  bool fill = true;  // false draws the outline
  float strokeWidth = 0.1f;
  std::string strokeWidthUnit = "%";
  float feather = 0;
  std::string featherUnit = "%";
  std::uint32_t polygonSides = 5;
  std::uint32_t starPoints = 5;
  float starInnerRatio = 0.5f;
};
const json::RecordDesc& record_desc(const Shape*);

Result<Shape, json::JsonError> shape_from_value(const json::Value& value);

}  // namespace qv::effects
