// Temporal freeze/holdout: still parts of the picture frozen while moving parts come through. The
// record only; the effect reads it.
#pragma once

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalFreezeHoldoutParameters {
  float threshold = 0.06f;
  float hold = 0.85f;
  float refresh = 0;
  float decay = 0.96f;
  bool invert = false;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalFreezeHoldoutParameters*);

Result<TemporalFreezeHoldoutParameters, json::JsonError> temporal_freeze_holdout_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
