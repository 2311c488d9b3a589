// Teletext, of the data-corruption family: the picture as teletext mosaic cells. The record only;
// the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct TeletextParameters {
  float teletextCellSize = 3.5f;
  std::string teletextCellSizeUnit = "%";
  float teletextThreshold = 0.5f;
  std::string teletextColorMode = "eight_color";
  bool teletextDoubleHeight = false;
};
const json::RecordDesc& record_desc(const TeletextParameters*);

Result<TeletextParameters, json::JsonError> teletext_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
