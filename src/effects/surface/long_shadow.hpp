// The long shadow of the surface family: bright content casts a long soft shadow at an angle.
// Its record is read as given; the set-up resolves the length and interprets the blend word.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct LongShadowParameters {
  float longShadowAngle = 45;   // degrees
  float longShadowLength = 18;  // a length
  std::string longShadowLengthUnit = "%";
  float longShadowSoftness = 0.55f;
  float longShadowIntensity = 0.65f;
  float longShadowThreshold = 0.32f;
  float longShadowKnee = 0.14f;
  std::uint32_t longShadowSamples = 56;
  std::array<std::uint8_t, 4> longShadowColor = {0, 0, 0, 255};
  std::string longShadowBlend = "multiply";  // "normal" and "source-over" composite normally; any other word multiplies
};
const json::RecordDesc& record_desc(const LongShadowParameters*);

Result<LongShadowParameters, json::JsonError> long_shadow_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
