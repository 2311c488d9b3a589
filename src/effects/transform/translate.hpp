// Translate: the layer picture placed in two dimensions, with skew, mirroring, a free
// four-corner perspective quad, a boundary treatment and a sampling filter. The record only; the
// effect reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/transform.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. An absent transform is the centred identity; one that is given must be whole,
// since the transform's own keys are all required. The perspective quad defaults to the unit
// square.
struct TranslateParameters {
  json::Transform transform{{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};
  float skewX = 0;
  float skewY = 0;
  bool flipHorizontal = false;
  bool flipVertical = false;
  bool lockAspect = false;
  float perspectiveTlX = 0;
  float perspectiveTlY = 0;
  float perspectiveTrX = 1;
  float perspectiveTrY = 0;
  float perspectiveBlX = 0;
  float perspectiveBlY = 1;
  float perspectiveBrX = 1;
  float perspectiveBrY = 1;
  std::string boundary = "transparent";
  std::string interpolation = "bilinear";
};
const json::RecordDesc& record_desc(const TranslateParameters*);

Result<TranslateParameters, json::JsonError> translate_parameters_from_value(const json::Value& parameters);
// The stack renderers hand over a copy of the parameters; read exactly as the borrowed form.
Result<TranslateParameters, json::JsonError> translate_parameters_from_owned_value(json::Value parameters);

// The field a key names: its position in the record, which is also the array form's order; 16
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_translate_field(std::string_view key);

}  // namespace qv::effects
