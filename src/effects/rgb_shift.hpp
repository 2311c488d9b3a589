// RGB shift, of the distortion and data-corruption families: each colour channel offset on its
// own. The record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// One offset pair per channel, each length with its own unit; read as given.
struct RgbShiftParameters {
  float redOffsetX = 0;
  std::string redOffsetXUnit = "%";
  float redOffsetY = 0;
  std::string redOffsetYUnit = "%";
  float greenOffsetX = 0;
  std::string greenOffsetXUnit = "%";
  float greenOffsetY = 0;
  std::string greenOffsetYUnit = "%";
  float blueOffsetX = 0;
  std::string blueOffsetXUnit = "%";
  float blueOffsetY = 0;
  std::string blueOffsetYUnit = "%";
};
const json::RecordDesc& record_desc(const RgbShiftParameters*);

Result<RgbShiftParameters, json::JsonError> rgb_shift_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
