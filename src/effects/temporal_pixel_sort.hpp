// Temporal pixel sort: pixels sorted in intervals by how they change over the frames. The record
// only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. `usesTemporalFrames` is kept as read, but the renderers give the effect its
// earlier frames whatever it says.
struct TemporalPixelSortParameters {
  float threshold = 0.12f;
  float interval = 8;
  std::string intervalUnit = "%";
  std::string direction = "horizontal";
  float amount = 1;
  bool reverse = false;
  bool usesTemporalFrames = true;
};
const json::RecordDesc& record_desc(const TemporalPixelSortParameters*);

Result<TemporalPixelSortParameters, json::JsonError> temporal_pixel_sort_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
