/*
 * Reads the settings of the trails from JSON, or returns the error, using a single descriptor as
 * the link between key names and struct members.
 */
#include "effects/temporal_motion_trails.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalMotionTrailsParameters*) {
  using R = TemporalMotionTrailsParameters;
  // defaulted() is given no value here, so a default is changed in the struct's initialisers;
  // there usesTemporalFrames starts as false. length and lengthUnit are separate entries, and
  // nothing here ties one to the other.
  static const json::RecordDesc d = json::record<R>(
      "TemporalMotionTrailsParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::length>("length").defaulted(),
       json::field<&R::lengthUnit>("lengthUnit").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::highlightThreshold>("highlightThreshold").defaulted(), json::field<&R::knee>("knee").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalMotionTrailsParameters, json::JsonError> temporal_motion_trails_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalMotionTrailsParameters>(parameters);
}

}  // namespace qv::effects
