/*
 * Ties the motion trail parameters to their JSON keys and reads them from a JSON value through
 * json::from_value, passing its result or error on unchanged.
 */
#include "effects/motion_trails.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MotionTrailsParameters*) {
  using R = MotionTrailsParameters;
  // Built on the first call and shared afterwards. samples, the unsigned count, is bound with
  // json::lenient while the others use json::field, so keep that difference when editing the list.
  static const json::RecordDesc d = json::record<R>(
      "MotionTrailsParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::length>("length").defaulted(),
       json::field<&R::lengthUnit>("lengthUnit").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::highlightThreshold>("highlightThreshold").defaulted(), json::field<&R::knee>("knee").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::lenient<&R::samples>("samples").defaulted(),
       json::field<&R::blend>("blend").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<MotionTrailsParameters, json::JsonError> motion_trails_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MotionTrailsParameters>(parameters);
}

}  // namespace qv::effects
