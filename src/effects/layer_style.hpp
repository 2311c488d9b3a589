// The layer style effect: a drop shadow, glow or stroke around the layer's shape. The record only;
// the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. Opacity and offsets are double precision, the lengths single; the offsets have no
// unit of their own.
struct LayerStyleParameters {
  std::string effectType = "drop_shadow";
  std::string color = "#000000";
  double opacity = 1.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  float spread = 0;
  std::string spreadUnit = "%";
  float blurRadius = 0.8f;
  std::string blurRadiusUnit = "%";
  float strokeWidth = 0.2f;
  std::string strokeWidthUnit = "%";
  std::string strokePosition = "outside";
  float glowSpread = 0.4f;
  std::string glowSpreadUnit = "%";
};
const json::RecordDesc& record_desc(const LayerStyleParameters*);

Result<LayerStyleParameters, json::JsonError> layer_style_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
