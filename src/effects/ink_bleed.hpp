// The ink bleed effect of the texture family: dark ink spreading along a direction into the
// paper, optionally recoloured.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks; the set-up clamps.
struct InkBleedParameters {
  float angle = 270;
  float amount = 1.5f;  // a length
  std::string amountUnit = "%";
  float strength = 0.8f;
  float inkThreshold = 0.35f;
  float contrast = 1.5f;
  float softness = 0.5f;
  float bleedWobble = 0.18f;
  float edgeOnly = 0;  // a number, not a flag
  float paperAbsorbency = 0.35f;
  std::uint32_t iterations = 16;  // rounded and clamped to u32 when read
  bool useInkColor = false;
  std::array<std::uint8_t, 4> inkColor{12, 12, 14, 255};
};
const json::RecordDesc& record_desc(const InkBleedParameters*);

Result<InkBleedParameters, json::JsonError> ink_bleed_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
