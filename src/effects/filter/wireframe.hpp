// The wireframe effect's parameters: the image's edges drawn as lines over a background.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct WireframeParameters {
  float threshold = 0.15f;
  float thickness = 0.1f;  // a length
  std::string thicknessUnit = "%";
  std::string background = "solid";
  std::array<std::uint8_t, 4> bgColor{0, 0, 0, 255};
  std::array<std::uint8_t, 4> lineColor{255, 255, 255, 255};
  bool antialias = true;
};
const json::RecordDesc& record_desc(const WireframeParameters*);

Result<WireframeParameters, json::JsonError> wireframe_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
