/*
 * Takes the slit scan's settings from a JSON value, or passes on the error, by means of a
 * descriptor that pairs keys with members.
 */
#include "effects/temporal_slit_scan.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TemporalSlitScanParameters*) {
  using R = TemporalSlitScanParameters;
  static const json::RecordDesc d = json::record<R>(
      "TemporalSlitScanParameters",
      {json::field<&R::orientation>("orientation").defaulted(), json::field<&R::position>("position").defaulted(),
       json::field<&R::width>("width").defaulted(), json::field<&R::softness>("softness").defaulted(),
       json::field<&R::phase>("phase").defaulted(), json::field<&R::blend>("blend").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<TemporalSlitScanParameters, json::JsonError> temporal_slit_scan_parameters_from_value(
    const json::Value& parameters) {
  // The result is returned untouched: no range is checked after reading, so code that uses
  // position, width or softness has to deal with values out of range itself.
  return json::from_value<TemporalSlitScanParameters>(parameters);
}

}  // namespace qv::effects
