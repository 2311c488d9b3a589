/*
 * Maps the block sort record to its JSON keys and reads it from a value.
 */
#include "effects/block_sort.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload and is never read.
const json::RecordDesc& record_desc(const BlockSortParameters*) {
  using R = BlockSortParameters;
  // Entries stand in the struct's member order; seed, the one integer, is the lenient one. The
  // texts are not matched against known modes here.
  static const json::RecordDesc d = json::record<R>(
      "BlockSortParameters",
      {json::field<&R::blockSortSize>("blockSortSize").defaulted(),
       json::field<&R::blockSortSizeUnit>("blockSortSizeUnit").defaulted(),
       json::field<&R::sortMode>("sortMode").defaulted(), json::field<&R::direction>("direction").defaulted(),
       json::field<&R::includeDc>("includeDc").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BlockSortParameters, json::JsonError> block_sort_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BlockSortParameters>(parameters);
}

}  // namespace qv::effects
