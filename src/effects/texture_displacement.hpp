// The record of the texture displacement members of the distortion family
// ("texture_displacement", "liquid_flow", "viscous_ribbons", "caustic_ripples"): pixels move
// through a scalar map taken from the image, an asset, noise, the FORM field, fracture cells or
// water drops, optionally shaded as glass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the effect's option resolution checks the five option texts afterwards.
struct TextureDisplacementParameters {
  std::string mapSource = "self";  // "self", "asset", "procedural", "form", "fracture", "drops"
  std::optional<std::string> assetId;
  std::string displaceMode = "gradient";  // "scalar", "gradient", "curl"
  float strength = 5.0f;
  std::string strengthUnit = "%";
  float angle = 0.0f;  // direction of "scalar" displacement, degrees
  float procScale = 120.0f;
  std::uint32_t procSeed = 0;
  std::string formType = "curl";  // "fbm", "curl", "contours", "ribbons", "soap"
  float formRotation = 0.0f;
  float formShift = 0.0f;
  float liquidity = 3.0f;
  float flow = 0.0f;
  float flowDepth = 1.0f;
  float smoothing = 0.0f;
  std::string smoothingUnit = "%";
  std::string boundary = "clamp";     // "clamp", "wrap", "transparent"
  std::string channel = "luminance";  // "luminance", "red", "green", "blue", "alpha"
  float glassRoughness = 0.0f;
  float glassDispersion = 0.0f;
  float glassSpecular = 0.0f;
  float glassFresnel = 0.0f;
  float glassAmbient = 0.0f;
  float glassLightAngle = 0.0f;
  float dropDensity = 0.55f;
  float fractureCrackWidth = 0.08f;
  float fractureSpread = 0.7f;
};
const json::RecordDesc& record_desc(const TextureDisplacementParameters*);

Result<TextureDisplacementParameters, json::JsonError> texture_displacement_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
