// The block sort effect of the data-corruption family.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and the effect interprets them.
struct BlockSortParameters {
  float blockSortSize = 2.0f;
  std::string blockSortSizeUnit = "%";
  std::string sortMode = "sort";
  std::string direction = "asc";
  bool includeDc = false;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BlockSortParameters*);

Result<BlockSortParameters, json::JsonError> block_sort_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
