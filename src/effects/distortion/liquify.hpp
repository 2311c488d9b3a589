// Liquify, of the distortion family: the picture pushed, twirled, puckered or bloated around the
// anchors of the user's strokes. The record only; the effect reads it.
#pragma once

#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. The anchors' radii share the one unit held here.
struct LiquifyParameters {
  std::vector<LiquifyAnchor> anchors;
  std::string radiusUnit = "%";
  bool bilinear = true;
  std::string boundary = "clamp";
};
const json::RecordDesc& record_desc(const LiquifyParameters*);

Result<LiquifyParameters, json::JsonError> liquify_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
