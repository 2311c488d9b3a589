// The tiny planet effect's parameters: the image wrapped around a centre point (or a disc
// unrolled into a strip).
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct TinyPlanetParameters {
  std::string mode = "tiny_planet";
  float centerX = 0.5f;  // fractions of the image
  float centerY = 0.5f;
  float zoom = 1;
  float rotation = 0;     // degrees
  float innerRadius = 0;  // fraction of the outer radius
  std::string edgeMode = "transparent";
};
const json::RecordDesc& record_desc(const TinyPlanetParameters*);

Result<TinyPlanetParameters, json::JsonError> tiny_planet_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
