/*
 * Produces the phosphor settings from a JSON value, or the JSON error, with a descriptor built
 * once saying which key fills which member.
 */
#include "effects/temporal_phosphor_persistence.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Returns a reference to a function-local static, so callers may hold on to it after the call. The
// language makes its first construction happen once even when several threads arrive together.
const json::RecordDesc& record_desc(const TemporalPhosphorPersistenceParameters*) {
  using R = TemporalPhosphorPersistenceParameters;
  static const json::RecordDesc d =
      json::record<R>("TemporalPhosphorPersistenceParameters",
                      {json::lenient<&R::frames>("frames").defaulted(),
                       json::field<&R::threshold>("threshold").defaulted(), json::field<&R::decay>("decay").defaulted(),
                       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::blend>("blend").defaulted(),
                       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPhosphorPersistenceParameters, json::JsonError> temporal_phosphor_persistence_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPhosphorPersistenceParameters>(parameters);
}

}  // namespace qv::effects
