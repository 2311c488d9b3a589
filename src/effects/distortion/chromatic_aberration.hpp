// Chromatic aberration, of the distortion family: the colour channels sampled apart along a
// direction or radially from a centre. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct ChromaticAberrationParameters {
  float strength = 0.5f;
  std::string strengthUnit = "%";
  bool radial = false;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 0;
  std::string sampleMode = "continuous";
  std::uint32_t samples = 64;
};
const json::RecordDesc& record_desc(const ChromaticAberrationParameters*);

Result<ChromaticAberrationParameters, json::JsonError> chromatic_aberration_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
