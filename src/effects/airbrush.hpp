// Airbrush, of the filter family: the picture smoothed as if sprayed, keeping detail where it
// matters, with a glow of its own (the airbrushGlow keys). The record only; the effect reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct AirbrushParameters {
  float airbrushSmoothness = 0.68f;
  float airbrushRadius = 1.4f;
  std::string airbrushRadiusUnit = "%";
  float airbrushDetail = 0.38f;
  float airbrushDetailMaskFade = 0.45f;
  float airbrushDetailFidelity = 0.72f;
  float airbrushClarity = 0;
  float airbrushEdgeHighlights = 0.18f;
  float airbrushGlow = 0.32f;
  float airbrushGlowThreshold = 0.64f;
  float airbrushGlowSoftKnee = 0.14f;
  float airbrushGlowRadius = 2.4f;
  std::string airbrushGlowRadiusUnit = "%";
  float airbrushGlowCloudNoise = 0;
  std::string airbrushGlowTint = "#ffffff";
  float airbrushSpray = 0.16f;
  float airbrushSaturation = 1.08f;
  std::uint32_t airbrushSeed = 0;
};
const json::RecordDesc& record_desc(const AirbrushParameters*);

Result<AirbrushParameters, json::JsonError> airbrush_parameters_from_value(const json::Value& parameters);

// The field a key names: its position in the record, which is also the array form's order; 18
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_airbrush_field(std::string_view key);

}  // namespace qv::effects
