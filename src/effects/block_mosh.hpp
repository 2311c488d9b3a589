// Block mosh, of the distortion family: blocks of the picture pushed along a gradient or noise
// flow for a number of iterations, with trails. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct BlockMoshParameters {
  std::string mode = "gradient";
  float blockSize = 5;
  std::string blockSizeUnit = "%";
  float bevel = 0.3f;
  std::uint32_t iterations = 8;
  float amount = 1;
  std::string amountUnit = "%";
  float trailStrength = 0.85f;
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float bloomDecay = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const BlockMoshParameters*);

Result<BlockMoshParameters, json::JsonError> block_mosh_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
