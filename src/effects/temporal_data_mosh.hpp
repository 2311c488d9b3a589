// The temporal data mosh effect: blocks of the frame search the previous frame for a match and
// are carried along their motion, imitating the block errors of broken video encoding.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the set-up converts the lengths and limits the values.
struct TemporalDataMoshParameters {
  float moshBlockSize = 4.0f;
  std::string moshBlockSizeUnit = "%";
  float searchRadius = 2.0f;
  std::string searchRadiusUnit = "%";
  float motionScale = 1.0f;
  float residualMix = 0.08f;  // fractions
  float trail = 0.12f;
  float iframeRate = 0.0f;
  std::uint32_t seed = 0;
  bool usesTemporalFrames = false;
};
const json::RecordDesc& record_desc(const TemporalDataMoshParameters*);

Result<TemporalDataMoshParameters, json::JsonError> temporal_data_mosh_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
