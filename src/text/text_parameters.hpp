// The text effect's parameter record: the text, its font, size, case, alignment and decorations,
// and its placement, typewriter reveal and scrolling on the layer.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/transform.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::text {

// Read as given: the four layout texts are free, and the text effect treats one it does not
// know as the default's meaning.
struct TextParameters {
  std::string text;
  std::string fontFamily;
  float fontSizePx = 64.0f;  // in fontSizeUnit
  std::string fontSizeUnit = "px";
  float tracking = 0.0f;
  bool italic = false;
  std::uint32_t weight = 400;
  std::string color = "#FFFFFF";
  std::string anchor = "center";
  float lineHeight = 1.2f;
  std::string letterCase = "none";  // "upper", "lower", "title"
  bool underline = false;
  bool strikethrough = false;
  float baselineShift = 0.0f;
  std::string textAlign = "left";   // "center", "right"
  float typewriter = 1.0f;          // fraction of the characters shown
  std::string scrollAxis = "none";  // "horizontal", "vertical"
  float scrollPhase = 0.0f;
  // Centred on the layer: translate in layer fractions, rotate in degrees.
  json::Transform transform{{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};
  bool lockAspect = false;
};
const json::RecordDesc& record_desc(const TextParameters*);

Result<TextParameters, json::JsonError> text_parameters_from_value(const json::Value& parameters);

}  // namespace qv::text
