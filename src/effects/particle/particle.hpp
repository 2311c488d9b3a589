// The particle effect: one record for all its modes ("scatter" by default), each mode reading
// the fields it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: `effectType` names the mode and the effect refuses one it does not know; the
// reader keeps every text.
struct ParticleParameters {
  std::string effectType = "scatter";  // the mode
  std::string fieldPreset = "sand";
  std::string particleShape = "auto";
  std::uint32_t seed = 0;
  float phase = 0;
  float density = 0.55f;
  float particleSize = 0.6f;  // a length
  std::string particleSizeUnit = "%";
  float opacity = 0.85f;
  float sourceInfluence = 0.75f;
  std::string colorMode = "source";
  std::string gradientSource = "source_luma";
  std::string palette = "duotone";
  std::vector<ColorStop> stops;
  std::string colorSpace = "oklab";
  float gradientOffset = 0;
  float gradientCycles = 1;
  std::string gradientLoopMode = "none";
  std::string quality = "medium";
  std::string blendStyle = "over";
  std::string fieldSource = "procedural";
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 90;
  float gravity = 0.6f;
  float turbulence = 0.35f;
  float coherence = 0.55f;
  float glow = 0.25f;
  float speed = 0.45f;
  float spread = 0.5f;
  float depth = 0.35f;
  float reassembly = 0;
  float frequency = 4;
  float waveMix = 0.5f;
  float nodeSharpness = 0.7f;
  float settling = 0.7f;
  float drive = 0.45f;
  float looseGrains = 0.32f;
  float velocitySize = 0;
  std::string cymaticPattern = "chladni_plate";
  std::string stipplePattern = "water_map";
  std::string emitterPattern = "rain";
  std::string weatherPattern = "rain";
  std::string pyroPattern = "smoke_plume";
  std::string trailPattern = "comet";
  float trailLength = 0.5f;
  float emission = 0.6f;
  float life = 0.7f;
  float scatterAmount = 8;  // a length
  std::string scatterAmountUnit = "%";
  std::string scatterMode = "explode";
  float noiseScale = 6;
  std::string gapMode = "transparent";
};
const json::RecordDesc& record_desc(const ParticleParameters*);

Result<ParticleParameters, json::JsonError> particle_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
