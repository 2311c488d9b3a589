/*
 * Reads the smear's settings out of JSON, or reports the JSON error, driven by one table of keys
 * and members.
 */
#include "effects/temporal_pixel_smear.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalPixelSmearParameters*) {
  using R = TemporalPixelSmearParameters;
  // distance is only a number until distanceUnit is read with it: the defaults 4 and "%" mean four
  // per cent, not four pixels. Both are stored as they come, with no conversion here.
  static const json::RecordDesc d = json::record<R>(
      "TemporalPixelSmearParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::distance>("distance").defaulted(),
       json::field<&R::distanceUnit>("distanceUnit").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::strength>("strength").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalPixelSmearParameters, json::JsonError> temporal_pixel_smear_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<TemporalPixelSmearParameters>(parameters);
}

}  // namespace qv::effects
