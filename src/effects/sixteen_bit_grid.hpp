// The 16-bit grid of the texture family: the image redrawn as a grid of cells quantised to a
// small colour depth, with edges, antialiasing and a lit relief. Its record is read as given; the
// effect knows the quantisation words and parses the edge colour.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct SixteenBitGridParameters {
  float bitGridColumns = 64;  // not whole numbers: 64.5 stays 64.5
  float bitGridRows = 48;
  float bitGridThickness = 0.08f;
  std::string bitGridQuantMode = "rgb565";
  std::uint32_t bitGridLevels = 8;
  std::string bitGridEdgeColor = "#101018";
  bool bitGridAntialias = true;
  float bitGridRelief = 0.18f;
  float bitGridLightAngle = 135;  // degrees
};
const json::RecordDesc& record_desc(const SixteenBitGridParameters*);

Result<SixteenBitGridParameters, json::JsonError> sixteen_bit_grid_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
