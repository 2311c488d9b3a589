// Reaction fusion ("Flow"): liquid, cellular patterns that respond to the source image, mapped
// to colour and lit. Its record is read as given; the effect knows the style, mode, map and
// colormap words and parses the colour texts.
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

struct ReactionFusionParameters {
  std::string style = "veils";
  float scale = 72;  // a length, in pixels unless told
  std::string scaleUnit = "px";
  float flow = 0.58f;
  float sourceInfluence = 0.62f;
  float reaction = 0.68f;
  float sharpness = 1.75f;
  float detail = 5;
  float roughness = 2.03f;
  float falloff = 0.52f;
  float warpScale = 1.55f;
  std::uint32_t warpIterations = 1;  // 0 is accepted
  float ridgeSharpness = 2;
  float fieldBlend = 0.5f;
  float anisotropy = 0;
  float anisoAngle = 0;  // degrees
  float phase = 0;
  std::uint32_t seed = 0;
  std::string outputMode = "tint";
  std::string outputMap = "tint";
  std::string compositeColor = "#FF00F6";
  std::string duotoneColor = "#0A0A2A";
  float compositeOpacity = 0.62f;
  float outputContrast = 1.08f;
  float outputGamma = 1;
  bool invertOutput = false;
  std::string colormap = "cyberpunk";
  std::vector<ColorStop> stops;  // absent is empty; null is refused
  bool invertColormap = false;
  float lightAngle = 135;     // degrees
  float lightElevation = 45;  // degrees
  float lightStrength = 1;
};
const json::RecordDesc& record_desc(const ReactionFusionParameters*);

Result<ReactionFusionParameters, json::JsonError> reaction_fusion_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
