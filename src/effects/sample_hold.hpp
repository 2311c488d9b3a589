// Sample and hold, of the data-corruption family: pixels held along a direction while the
// picture's luma allows. The record only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: each field on its own, so a luma range given upside down is kept as it is.
struct SampleHoldParameters {
  float holdAngle = 0;
  float holdRate = 0.82f;
  float holdThreshold = 0.45f;
  float maxHold = 14;
  std::string maxHoldUnit = "%";
  float holdLumaMin = 0;
  float holdLumaMax = 1;
  float holdDecay = 0;
  float holdWarmth = 0;
  float holdHeadGain = 0;
  float holdLengthByLuma = 0;  // a weight, not a switch
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const SampleHoldParameters*);

Result<SampleHoldParameters, json::JsonError> sample_hold_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
