// Bloom mosh, of the distortion family: the block mosh's flow and trails without the blocks.
// The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution. The keys are the block mosh's, but the
// layout and the iteration default are its own.
struct BloomMoshParameters {
  std::string mode = "gradient";
  std::uint32_t iterations = 12;
  float amount = 1;
  std::string amountUnit = "%";
  float trailStrength = 0.85f;
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float bloomDecay = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const BloomMoshParameters*);

Result<BloomMoshParameters, json::JsonError> bloom_mosh_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
