// The puppet warp effect of the distortion family: a triangle mesh over the image is deformed
// by pins moved from rest to target positions (and optionally rotated), and the image follows.
// The mesh command reads the same record to show the deformed mesh.
#pragma once

#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the mesh solver limits the expansion and the pin count, and reads an unknown
// mode or density as "normal".
struct PuppetWarpParameters {
  std::vector<PuppetPin> pins;
  bool bilinear = true;
  std::string meshMode = "normal";     // "rigid", "distort"
  std::string meshDensity = "normal";  // "fewer", "more"
  float meshExpansion = 2.0f;          // beyond the canvas edge, pixels
  bool showMesh = true;
  std::string boundary = "clamp";
  float stiffness = 1.0f;
};
const json::RecordDesc& record_desc(const PuppetWarpParameters*);

Result<PuppetWarpParameters, json::JsonError> puppet_warp_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
