// Temporal frame echo: a frame from a few renders back blended over the current one. The record
// only; the effect reads it.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalFrameEchoParameters {
  std::uint32_t delay = 3;
  float blend = 0.75f;
  float decay = 0.86f;
  std::string mode = "mix";
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalFrameEchoParameters*);

Result<TemporalFrameEchoParameters, json::JsonError> temporal_frame_echo_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
