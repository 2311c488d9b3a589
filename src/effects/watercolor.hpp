// The watercolour filter (also a member of the filter umbrella): quantised washes that bleed,
// pool and granulate on paper grain, with wet edges and bloom. Its record is read as given; the
// set-up resolves the bleed length.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WatercolorParameters {
  float watercolorPower = 0.55f;
  std::uint32_t watercolorSteps = 7;  // no lower bound when read
  float watercolorBleed = 0.8f;       // a length
  std::string watercolorBleedUnit = "%";
  float watercolorEdgeStrength = 0.35f;
  float watercolorBrightness = 0.08f;
  float watercolorPaperGrain = 0.32f;
  float watercolorGranulation = 0.38f;
  float watercolorPigmentPooling = 0.28f;
  float watercolorWetEdge = 0.42f;
  float watercolorBloom = 0.24f;
};
const json::RecordDesc& record_desc(const WatercolorParameters*);

Result<WatercolorParameters, json::JsonError> watercolor_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
