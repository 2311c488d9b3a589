// Triangulation of the filter family: points sampled over the image (drawn towards its edges),
// triangulated, and each triangle filled. Its record is read as given; the effect knows the
// distribution and style words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct TriangulationParameters {
  std::uint32_t pointCount = 300;
  std::string distribution = "uniform";
  float edgeBiasStrength = 0.7f;
  bool edgeLines = false;
  std::array<std::uint8_t, 4> edgeColor = {0, 0, 0, 255};
  std::string style = "flat";
  float depth = 0.65f;
  float lightAngle = 135;  // degrees
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const TriangulationParameters*);

Result<TriangulationParameters, json::JsonError> triangulation_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
