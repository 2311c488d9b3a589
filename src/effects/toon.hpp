// Toon, of the filter family: the picture posterized to a few tone levels and inked along its
// edges. The record only; the effect reads it.
#pragma once

#include <cstdint>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the level count is rounded, not limited; the effect limits it.
struct ToonParameters {
  std::uint32_t toonLevels = 5;
  float toonEdgeThreshold = 0.18f;
  float toonEdgeStrength = 0.75f;
};
const json::RecordDesc& record_desc(const ToonParameters*);

Result<ToonParameters, json::JsonError> toon_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
