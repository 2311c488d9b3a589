// The matte effect: a luma key ("luma_key") that keys out dark or bright areas, or a colour key
// ("color_key") that keys out pixels near a key colour, both with feather and strength. Each
// kind reads only its own fields; the other kind's are kept and do nothing.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the key resolutions interpret the texts and clamp the fractions.
struct MatteParameters {
  std::string effectType = "luma_key";  // "color_key" runs the colour key, anything else the luma key
  std::string source = "luminance";     // luma key
  std::string keyTarget = "shadows";
  float threshold = 0.1f;
  std::string keyColor = "#00ff00";  // colour key
  std::string distanceMode = "rgb";
  float tolerance = 0.25f;
  bool invert = false;
  float softness = 0.0f;  // both kinds
  float feather = 0.0f;
  std::string featherUnit = "%";
  float strength = 1.0f;
};
const json::RecordDesc& record_desc(const MatteParameters*);

Result<MatteParameters, json::JsonError> matte_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
