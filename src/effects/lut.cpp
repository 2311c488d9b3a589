/*
 * Describes the LUT effect's parameters to the JSON layer and reads them through that description.
 */
#include "effects/lut.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LutParameters*) {
  using R = LutParameters;
  static const json::RecordDesc d =
      json::record<R>("LutParameters", {json::field<&R::preset>("preset").defaulted(),
                                        json::field<&R::customPath>("customPath").defaulted(),
                                        json::field<&R::strength>("strength").defaulted()});
  return d;
}

// Strength is not clamped here and customPath is not opened, so code using the result must handle
// out-of-range values.
Result<LutParameters, json::JsonError> lut_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LutParameters>(parameters);
}

}  // namespace qv::effects
