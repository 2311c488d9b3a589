// The parameters of the five optics effects (bloom, diffusion glow, halation, anamorphic flare,
// lens flare): one record for all, the effect type choosing the optic.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: nothing clamped, no unit resolved, every text kept exactly.
struct OpticsParameters {
  std::string submode = "diffusion_glow";  // read, then replaced by the effect's type
  float intensity = 0.9f;
  float threshold = 0.5f;
  float falloff = 1.5f;
  float streakLength = 60;  // a length
  std::string streakLengthUnit = "%";
  std::string tint = "#88FFFF";  // hexadecimal colour text
  float radius = 30;             // a length
  std::string radiusUnit = "%";
  std::string color = "#FF6644";  // hexadecimal colour text
  float softness = 0.6f;
  float anchorX = 0.75f;
  float anchorY = 0.25f;
  std::uint32_t ghostCount = 3;
  float ghostSpacing = 0.32f;
  float ghostSize = 2.2f;
  std::uint32_t starburstRays = 6;
  float starburstLength = 5;
  bool anchorToCentre = true;
  float angle = 0;  // degrees
  float dispersion = 0.28f;
  float halo = 0.18f;
  float streak = 0.48f;
  float glow = 0.28f;
  std::uint32_t apertureBlades = 6;
  std::uint32_t scales = 4;
  std::string sourceMode = "auto";
  std::string lensProfile = "auto";
  float opticalCenterX = 0.5f;
  float opticalCenterY = 0.5f;
  float squeeze = 1;
  float coating = 0.45f;
  float dirt = 0;
  float ghostDensity = 0.55f;
  float ghostFalloff = 0.5f;
  float veilingGlare = 0.28f;
  float starburst = 0.35f;
};
const json::RecordDesc& record_desc(const OpticsParameters*);

Result<OpticsParameters, json::JsonError> optics_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
