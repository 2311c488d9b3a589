/*
 * Turns a JSON value into the freeze and holdout settings, or an error, through a static table of
 * keys and members that the generic reader works from.
 */
#include "effects/temporal_freeze_holdout.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer has no name and is never read: its type alone picks this overload among the
// record_desc functions, so a null pointer serves as well.
const json::RecordDesc& record_desc(const TemporalFreezeHoldoutParameters*) {
  using R = TemporalFreezeHoldoutParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalFreezeHoldoutParameters",
                      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::hold>("hold").defaulted(),
                       json::field<&R::refresh>("refresh").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::invert>("invert").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalFreezeHoldoutParameters, json::JsonError> temporal_freeze_holdout_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalFreezeHoldoutParameters>(parameters);
}

}  // namespace qv::effects
