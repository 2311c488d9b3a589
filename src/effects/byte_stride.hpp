// Byte stride, of the data-corruption family: the picture's bytes reread with a wrong stride or
// pixel format. The record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct ByteStrideParameters {
  std::string strideMode = "waterfall";
  float strideError = 2;
  std::string strideErrorUnit = "%";
  std::string bitFormat = "r5g6b5";
};
const json::RecordDesc& record_desc(const ByteStrideParameters*);

Result<ByteStrideParameters, json::JsonError> byte_stride_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
