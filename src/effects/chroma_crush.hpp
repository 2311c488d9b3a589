// Chroma crush, of the data-corruption family: the chroma planes subsampled in blocks and
// shifted. The record only; the effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct ChromaCrushParameters {
  float chromaBlock = 2.5f;
  std::string chromaBlockUnit = "%";
  float chromaShift = 0;
  std::string chromaShiftUnit = "%";
};
const json::RecordDesc& record_desc(const ChromaCrushParameters*);

Result<ChromaCrushParameters, json::JsonError> chroma_crush_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
