/*
 * Describes the toon settings to the JSON layer and reads them from a value, leaving limits to the
 * effect that uses them.
 */
#include "effects/toon.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ToonParameters*) {
  using R = ToonParameters;
  // The level count is an integer read leniently, so 4.6 becomes 5.
  static const json::RecordDesc d =
      json::record<R>("ToonParameters", {json::lenient<&R::toonLevels>("toonLevels").defaulted(),
                                         json::field<&R::toonEdgeThreshold>("toonEdgeThreshold").defaulted(),
                                         json::field<&R::toonEdgeStrength>("toonEdgeStrength").defaulted()});
  return d;
}

Result<ToonParameters, json::JsonError> toon_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ToonParameters>(parameters);
}

}  // namespace qv::effects
