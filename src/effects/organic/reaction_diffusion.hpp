// The reaction-diffusion effect: a reaction model grown from seeds taken from the image, a
// centre spot or explicit points, modulated and steered by the image and mapped to colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and kept exactly (the set-up interprets them); the
// resident-path check reads the same record for `useGpu`.
struct ReactionDiffusionParameters {
  std::string model = "gray_scott";  // "gray_scott", "fitzhugh_nagumo"
  std::string preset = "spots";
  float feedRate = 0.055f;
  float killRate = 0.062f;
  float diffusionU = 1;
  float diffusionV = 0.5f;
  float fnA = 0.7f;
  float fnB = 0.8f;
  float fnEpsilon = 0.08f;
  float fnCurrent = 0;
  std::uint32_t iterations = 800;
  float dt = 1;
  std::string boundary = "clamp";
  std::string seedMode = "brightness";
  float seedThreshold = 0.5f;
  std::string seedChannel = "red";
  float seedNoise = 0.05f;
  std::uint32_t seedSeed = 0;
  bool centerSeed = false;
  float centerSeedX = 0.5f;
  float centerSeedY = 0.5f;
  float centerSeedRadius = 0.02f;
  std::vector<ReactionSeedPoint> seedPoints;
  std::string modulateMode = "none";
  float modulationStrength = 0.3f;
  std::string modulationChannel = "luma";
  std::string patternMapPresetA = "spots";
  std::string patternMapPresetB = "labyrinth";
  std::string flowMode = "none";
  float flowStrength = 0;
  float flowAngle = 0;
  std::string outputMap = "composite_v";
  std::string compositeColor = "#FF00F6";  // a hexadecimal colour text
  float compositeOpacity = 0.55f;
  float outputContrast = 1;
  float outputGamma = 1;
  bool invertOutput = false;
  std::string colormap = "viridis";
  std::vector<ColorStop> stops;
  bool invertColormap = false;
  float lightAngle = 135;
  float lightElevation = 45;
  float lightStrength = 1;
  float reliefHeight = 1;
  float reliefAmbient = 0.32f;
  std::string reliefSource = "v";
  bool useGpu = true;
  std::string simulationResolution = "medium";
};
const json::RecordDesc& record_desc(const ReactionDiffusionParameters*);

Result<ReactionDiffusionParameters, json::JsonError> reaction_diffusion_parameters_from_value(
    const json::Value& parameters);

// The position of the field a key names (0..47), or 48 for a key the reader skips.
std::size_t identify_reaction_diffusion_field(std::string_view key);

}  // namespace qv::effects
