// Pixelate, of the data-corruption family: the picture in blocks of one colour each. The record
// only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the sampling text is the effect's to interpret.
struct PixelateParameters {
  float blockWidth = 1.6f;
  std::string blockWidthUnit = "%";
  float blockHeight = 1.6f;
  std::string blockHeightUnit = "%";
  bool lockAspect = false;
  float pixelAspect = 1;
  std::string sample = "mean";
  float offsetX = 0;
  float offsetY = 0;
};
const json::RecordDesc& record_desc(const PixelateParameters*);

Result<PixelateParameters, json::JsonError> pixelate_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
