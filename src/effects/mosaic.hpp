// Mosaic of the texture family: bevelled 3D tiles with grout between them. Its record is read as
// given; the set-up resolves the block size, applies the ranges and knows the pattern words.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct MosaicParameters {
  float blockSize = 6;  // a length
  std::string blockSizeUnit = "%";
  float depth = 0.6f;
  float bevel = 0.5f;
  float dispersion = 0.3f;
  float lightAngle = 135;  // degrees
  float grout = 0.1f;
  std::string tilePattern = "square";  // "brick", "hex", "diamond", "blocks"; any other word is square
};
const json::RecordDesc& record_desc(const MosaicParameters*);

Result<MosaicParameters, json::JsonError> mosaic_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
