/*
 * Makes the settings of the channel delay from JSON, or returns the JSON error, through one shared
 * list of keys and members.
 */
#include "effects/temporal_rgb_delay.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalRgbDelayParameters*) {
  using R = TemporalRgbDelayParameters;
  // The lags are floats and need not be whole: the defaults are 0, 0.45 and 0.85. Each shift has a
  // unit of its own, so the two directions can be given in different units.
  static const json::RecordDesc d = json::record<R>(
      "TemporalRgbDelayParameters",
      {json::field<&R::redLag>("redLag").defaulted(), json::field<&R::greenLag>("greenLag").defaulted(),
       json::field<&R::blueLag>("blueLag").defaulted(), json::field<&R::shiftX>("shiftX").defaulted(),
       json::field<&R::shiftXUnit>("shiftXUnit").defaulted(), json::field<&R::shiftY>("shiftY").defaulted(),
       json::field<&R::shiftYUnit>("shiftYUnit").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalRgbDelayParameters, json::JsonError> temporal_rgb_delay_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalRgbDelayParameters>(parameters);
}

}  // namespace qv::effects
