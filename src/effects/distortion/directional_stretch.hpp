// Directional stretch of the distortion family: the image smeared along a direction (or radially
// from a centre) by a distance. Its record is read as given; the set-up resolves the distance and
// the routine knows the mode words.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct DirectionalStretchParameters {
  float stretchAngle = 0;      // degrees
  float stretchDistance = 14;  // a length
  std::string stretchDistanceUnit = "%";
  std::uint32_t stretchSamples = 36;
  float stretchDecay = 0.9f;
  float stretchThreshold = 0;           // also read as "lumaGate"
  std::string stretchMode = "forward";  // "backward", "bidirectional", "bi", "radial"
  float stretchChromatic = 0;
  float centerX = 0.5f;
  float centerY = 0.5f;
};
const json::RecordDesc& record_desc(const DirectionalStretchParameters*);

Result<DirectionalStretchParameters, json::JsonError> directional_stretch_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
