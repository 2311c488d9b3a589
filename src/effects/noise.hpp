// The noise effect, reached from the distortion and data-corruption families alike: random
// noise of a kind, strength and cell size over the image.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given; the umbrella's `effectType` is not a field and is skipped.
struct NoiseParameters {
  std::string noiseType = "uniform";  // "gaussian", "salt_pepper", "speckle"; interpreted by the effect
  float amount = 0.3f;
  bool monochrome = false;
  float noiseScale = 1;  // cell size, a length
  std::string noiseScaleUnit = "%";
  std::uint64_t seed = 0;
};
const json::RecordDesc& record_desc(const NoiseParameters*);

Result<NoiseParameters, json::JsonError> noise_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
