/*
 * Maps JSON to the temporal difference settings and back out as a typed record or an error, with
 * no range checks of its own.
 */
#include "effects/temporal_difference.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer only selects the overload for this type and is not read, so it need not
// point to an object.
const json::RecordDesc& record_desc(const TemporalDifferenceParameters*) {
  using R = TemporalDifferenceParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalDifferenceParameters",
                      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::gain>("gain").defaulted(),
                       json::field<&R::blend>("blend").defaulted(), json::field<&R::colorize>("colorize").defaulted(),
                       json::field<&R::invert>("invert").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalDifferenceParameters, json::JsonError> temporal_difference_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalDifferenceParameters>(parameters);
}

}  // namespace qv::effects
