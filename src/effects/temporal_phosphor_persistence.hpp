// Temporal phosphor persistence: bright parts glowing on over the next frames as on a CRT. The
// record only; the effect reads it.
#pragma once

#include <cstdint>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalPhosphorPersistenceParameters {
  std::uint32_t frames = 8;
  float threshold = 0.22f;
  float decay = 0.86f;
  float intensity = 0.9f;
  float blend = 0.75f;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPhosphorPersistenceParameters*);

Result<TemporalPhosphorPersistenceParameters, json::JsonError> temporal_phosphor_persistence_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
